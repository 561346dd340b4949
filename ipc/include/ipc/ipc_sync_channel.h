#ifndef IPC_IPC_SYNC_CHANNEL_H_
#define IPC_IPC_SYNC_CHANNEL_H_

#include <string>

#include "base/time.h"
#include "base/waitable_event.h"
#include "ipc/ipc_channel_proxy.h"

namespace IPC {

// A channel proxy whose Send of a sync message blocks the calling thread
// until the reply has been read into the caller's variables, the channel
// fails or closes, the shutdown event is signalled, or the optional send time
// limit passes.
class SyncChannel : public ChannelProxy {
 public:
  SyncChannel(const std::string& channel_id, Channel::Mode mode, Channel::Listener* listener,
              base::MessageLoopProxy* ipc_task_runner, bool create_pipe_now,
              base::WaitableEvent* shutdown_event);
  ~SyncChannel() override;

  bool Send(Message* message) override;

  // A limit for each later blocking send (by default there is none); a zero
  // or negative limit makes such a send fail at once.
  void set_send_timeout(base::TimeDelta timeout) {
    send_timeout_ = timeout;
    has_send_timeout_ = true;
  }

 private:
  class SyncContext;
  SyncContext* sync_context() const;

  base::WaitableEvent* shutdown_event_;
  base::TimeDelta send_timeout_;
  bool has_send_timeout_ = false;
};

}  // namespace IPC

#endif  // IPC_IPC_SYNC_CHANNEL_H_
