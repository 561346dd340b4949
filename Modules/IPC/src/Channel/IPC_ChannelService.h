#ifndef IPC_CHANNELSERVICE_H_
#define IPC_CHANNELSERVICE_H_

#include <deque>
#include <memory>
#include <string>

#include "IPC_ChannelListener.h"
#include "ipc/ipc_channel_proxy.h"

// The server end of a channel: listens on a given or generated name and
// answers id queries with its own channel id.
class IPC_ChannelService : public IPC_ChannelListener {
 public:
  IPC_ChannelService();

  // Opens the channel; an empty name makes a generated one (with a secret).
  // False only on an end that is already initialised.
  bool Init(const std::string& name) override;
  // Init with |filter| in place, like the id query's, before the channel
  // reads anything: a peer waiting in the backlog is served at once.
  bool Init(const std::string& name, IPC::ChannelProxy::MessageFilter* filter);
  // False when not initialised; the proxy is kept until the next Init.
  bool Close() override;
  // Before the first Init messages wait in a queue; they go out first.
  bool Send(IPC::Message* message) override;
  void AddFilter(IPC::ChannelProxy::MessageFilter* filter) override;
  void RemoveFilter(IPC::ChannelProxy::MessageFilter* filter) override;
  // Runs |done| on IOThread once what was sent before has been written to the
  // peer, or can be no more; false, with |done| not run, when there is no
  // channel or IOThread takes no tasks.
  bool NotifyWhenWritten(const base::Closure& done);

  // While set, the end's pipe stays bound from one Init to the next: a
  // connection that arrives while the end closes and opens again waits in the
  // listen backlog, and the end serves one peer at a time, each for a bounded
  // turn. Cleared, the pipe closes with the channel.
  void SetPipeKept(bool kept);
  // The errno with which the last Init failed to open the pipe, 0 when it
  // listens. EADDRINUSE may still clear on the IO thread, when the name's
  // previous channel in this process closes there.
  int PipeError() const { return m_iPipeError; }

 protected:
  ~IPC_ChannelService() override;

 private:
  std::unique_ptr<IPC::ChannelProxy> m_pChannelProxy;
  std::deque<IPC::Message*> m_PendingMessages;
  bool m_bPipeKept = false;
  scoped_refptr<IPC::ServerPipe> m_pServerPipe;
  std::string m_strPipeName;
  int m_iPipeError = 0;
};

#endif  // IPC_CHANNELSERVICE_H_
