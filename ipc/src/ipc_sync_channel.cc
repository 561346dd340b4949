/*
 * Makes Send block on synchronous messages until the matching reply arrives, the channel errors or
 * closes, the shutdown event fires or the timeout passes. Send registers a PendingSend with the
 * context before handing the message to ChannelProxy, then waits on it. The context runs on the IO
 * thread, checks each incoming message against the newest pending request, and passes a match to
 * internal::DeliverReply together with reply_arrived_. The pending deque and the condition
 * variable are shared between sending threads and the IO thread under lock_.
 */
#include "ipc/ipc_sync_channel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "ipc/ipc_sync_message.h"
#include "sync_wait.h"

namespace IPC {

// Adds reply matching to the proxy's context: an incoming reply to the newest
// outstanding request is read into the caller's variables on the IO thread.
class SyncChannel::SyncContext : public ChannelProxy::Context {
 public:
  // Describes one outstanding synchronous send: the request id that replies are matched against
  // and the deserializer that reads the reply's output parameters. It is held by shared pointer so
  // that the waiting thread and the IO thread can each keep it.
  struct PendingSend {
    int id;
    std::unique_ptr<MessageReplyDeserializer> deserializer;
    bool done = false;
    bool result = false;
  };

  SyncContext(Channel::Listener* listener, base::MessageLoopProxy* ipc_task_runner)
      : Context(listener, ipc_task_runner) {}

  void Push(const std::shared_ptr<PendingSend>& pending) {
    std::lock_guard<std::mutex> hold(lock_);
    pending_.push_back(pending);
  }

  void Remove(const std::shared_ptr<PendingSend>& pending) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find(pending_.begin(), pending_.end(), pending);
    if (it != pending_.end()) pending_.erase(it);
  }

  // Blocks until |pending| is done or the wait ends; removes it either way.
  bool Wait(const std::shared_ptr<PendingSend>& pending, base::WaitableEvent* shutdown_event,
            const base::TimeDelta* timeout) {
    return internal::WaitForPendingReply(lock_, reply_arrived_, pending_, pending, shutdown_event,
                                         timeout);
  }

 protected:
  ~SyncContext() override {}

  // The order matters. Filters see each message first, then a reply to the newest pending send is
  // consumed, and only what remains reaches the listener. The method always reports the message as
  // handled.
  bool OnMessageReceived(const Message& message) override {
    if (TryFilters(message)) return true;
    if (TryToUnblock(message)) return true;
    ForwardToListener(message);
    return true;
  }
  // Both error and close hand every pending send to internal::CancelPendingReplies, because no
  // reply can come after either.
  void OnChannelErrorHook() override { CancelPendingSends(); }
  void OnChannelClosedHook() override { CancelPendingSends(); }

 private:
  bool TryToUnblock(const Message& message) {
    // Let go outside the lock.
    std::shared_ptr<PendingSend> pending;
    std::lock_guard<std::mutex> hold(lock_);
    // Only the back of the deque, the most recently pushed send, is checked, so replies are
    // matched newest first. A reply to an older pending send falls through to the listener.
    if (pending_.empty() || !SyncMessage::IsMessageReplyTo(message, pending_.back()->id))
      return false;
    pending = std::move(pending_.back());
    pending_.pop_back();
    internal::DeliverReply(pending.get(), message, reply_arrived_);
    return true;
  }

  void CancelPendingSends() { internal::CancelPendingReplies(lock_, reply_arrived_, pending_); }

  std::mutex lock_;
  std::condition_variable reply_arrived_;
  std::deque<std::shared_ptr<PendingSend>> pending_;
};

SyncChannel::SyncChannel(const std::string& channel_id, Channel::Mode mode,
                         Channel::Listener* listener, base::MessageLoopProxy* ipc_task_runner,
                         bool create_pipe_now, base::WaitableEvent* shutdown_event)
    : ChannelProxy(channel_id, mode, new SyncContext(listener, ipc_task_runner), create_pipe_now),
      shutdown_event_(shutdown_event) {}

SyncChannel::~SyncChannel() {}

SyncChannel::SyncContext* SyncChannel::sync_context() const {
  return static_cast<SyncContext*>(context());
}

bool SyncChannel::Send(Message* message) {
  // A message waits only if it is flagged sync and really is a SyncMessage. Anything else goes
  // straight to ChannelProxy::Send without blocking.
  SyncMessage* sync = message->is_sync() ? dynamic_cast<SyncMessage*>(message) : nullptr;
  if (!sync) return ChannelProxy::Send(message);

  if (sync_context()->IsClosed()) {
    // No reply can come on a closed channel.
    delete message;
    return false;
  }
  // The entry is pushed before the message is sent, so that a reply arriving at once on the IO
  // thread already finds it.
  std::shared_ptr<SyncContext::PendingSend> pending(new SyncContext::PendingSend);
  pending->id = SyncMessage::GetMessageId(*sync);
  // The deserializer is taken from the message here because the message itself passes to
  // ChannelProxy::Send.
  pending->deserializer.reset(sync->GetReplyDeserializer());
  sync_context()->Push(pending);
  // If the proxy refuses the message, the entry is removed again, so no later reply can match a
  // send that never went out.
  if (!ChannelProxy::Send(message)) {
    sync_context()->Remove(pending);
    return false;
  }
  // Without a configured send timeout the wait has no time limit.
  return sync_context()->Wait(pending, shutdown_event_,
                              has_send_timeout_ ? &send_timeout_ : nullptr);
}

}  // namespace IPC
