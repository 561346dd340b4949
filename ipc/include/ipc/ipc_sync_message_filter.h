#ifndef IPC_IPC_SYNC_MESSAGE_FILTER_H_
#define IPC_IPC_SYNC_MESSAGE_FILTER_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "base/message_loop_proxy.h"
#include "base/waitable_event.h"
#include "ipc/ipc_channel_proxy.h"

namespace IPC {

class MessageReplyDeserializer;

// Sends on a channel from threads other than the one that owns it. A sync
// message blocks its sender until the reply, a channel failure or the
// shutdown event. Not to be used on the IO thread.
class SyncMessageFilter : public ChannelProxy::MessageFilter, public Message::Sender {
 public:
  explicit SyncMessageFilter(base::WaitableEvent* shutdown_event);

  bool Send(Message* message) override;

  // ChannelProxy::MessageFilter, on the IO thread.
  void OnFilterAdded(Channel* channel) override;
  void OnChannelError() override;
  void OnChannelClosing() override;
  bool OnMessageReceived(const Message& message) override;

 protected:
  ~SyncMessageFilter() override;

 private:
  struct PendingSend {
    int id;
    std::unique_ptr<MessageReplyDeserializer> deserializer;
    bool done = false;
    bool result = false;
  };

  void SendOnIOThread(std::unique_ptr<Message> message);
  void CancelPendingSends();

  base::WaitableEvent* shutdown_event_;
  std::mutex lock_;
  std::condition_variable reply_arrived_;
  // IO thread only.
  Channel* channel_ = nullptr;
  // Under |lock_|. Messages sent before the filter reached its channel wait
  // in |queued_| and go out, in order, once it has.
  scoped_refptr<base::MessageLoopProxy> io_task_runner_;
  std::vector<std::unique_ptr<Message>> queued_;
  bool closed_ = false;
  std::vector<std::shared_ptr<PendingSend>> pending_;
};

}  // namespace IPC

#endif  // IPC_IPC_SYNC_MESSAGE_FILTER_H_
