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

 protected:
  ~IPC_ChannelService() override;

 private:
  std::unique_ptr<IPC::ChannelProxy> m_pChannelProxy;
  std::deque<IPC::Message*> m_PendingMessages;
};

#endif  // IPC_CHANNELSERVICE_H_
