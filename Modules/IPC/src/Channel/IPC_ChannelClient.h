#ifndef IPC_CHANNELCLIENT_H_
#define IPC_CHANNELCLIENT_H_

#include <memory>
#include <string>

#include "IPC_ChannelListener.h"
#include "base/lock.h"
#include "base/message_loop.h"
#include "base/message_loop_proxy.h"
#include "base/time.h"
#include "base/waitable_event.h"
#include "ipc/ipc_sync_channel.h"
#include "ipc/ipc_sync_message_filter.h"

// The client end of a channel: connects to a name and learns, with a blocking
// id query, the channel id of the server end it reached. After a failure of
// the connection it closes itself on the thread that initialised it.
class IPC_ChannelClient : public IPC_ChannelListener {
 public:
  IPC_ChannelClient();

  // Kit notification on the owning thread: closes the end there.
  void OnChannelError() override;

  // False for an empty name, another name on an initialised end, a thread
  // without a message loop, or a failed id query (the end is then closed and
  // can be initialised again).
  bool Init(const std::string& name) override;
  // Always true.
  bool Close() override;
  // On the owning thread through the sync channel (a sync message blocks);
  // elsewhere through the sync message filter.
  bool Send(IPC::Message* message) override;
  void AddFilter(IPC::ChannelProxy::MessageFilter* filter) override;
  void RemoveFilter(IPC::ChannelProxy::MessageFilter* filter) override;
  // Runs |done| on IOThread once what was sent before has been written to the
  // peer, or can be no more; false, with |done| not run, when there is no
  // channel or IOThread takes no tasks.
  bool NotifyWhenWritten(const base::Closure& done);

  // Bounds every later blocking send of the owning thread, the id query of
  // Init included (by default there is no bound); a limit of zero or less
  // fails such a send at once.
  void SetSyncTimeout(base::TimeDelta timeout);

  void CloseImpl();

 protected:
  ~IPC_ChannelClient() override;

 private:
  bool OnOwningThread() const;

  IPC::SyncChannel* m_pSyncChannel;
  scoped_refptr<IPC::SyncMessageFilter> m_pSyncFilter;
  base::MessageLoop* m_pInitLoop;
  // Posts to the owning thread; safe to use after its loop is gone.
  scoped_refptr<base::MessageLoopProxy> m_pInitLoopProxy;
  base::WaitableEvent m_ShutdownEvent;
  base::TimeDelta m_SyncTimeout;
  bool m_bSyncTimeout;
  // Guards the sync filter reference for senders on other threads.
  base::Lock m_FilterLock;
};

#endif  // IPC_CHANNELCLIENT_H_
