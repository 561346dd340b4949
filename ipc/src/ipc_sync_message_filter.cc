/*
 * Lets threads other than the IO thread send on a channel and block for the replies to synchronous
 * messages. Send takes ownership of the message and registers a PendingSend for a sync message. It
 * then either queues the message until OnFilterAdded supplies the IO loop or posts SendOnIOThread
 * to that loop, and waits. On the IO thread, OnMessageReceived matches replies against the pending
 * sends, while channel error or closing cancels them. closed_, queued_, pending_ and
 * io_task_runner_ are shared under lock_; channel_ is touched only from the IO-side callbacks,
 * without the lock.
 */
#include "ipc/ipc_sync_message_filter.h"

#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "ipc/ipc_channel.h"
#include "ipc/ipc_sync_message.h"
#include "sync_wait.h"

namespace IPC {

SyncMessageFilter::SyncMessageFilter(base::WaitableEvent* shutdown_event)
    : shutdown_event_(shutdown_event) {}

SyncMessageFilter::~SyncMessageFilter() {}

bool SyncMessageFilter::Send(Message* message) {
  // From here on the message is owned, so every early return below frees it.
  std::unique_ptr<Message> owned(message);
  SyncMessage* sync = message->is_sync() ? dynamic_cast<SyncMessage*>(message) : nullptr;
  std::shared_ptr<PendingSend> pending;
  if (sync) {
    pending.reset(new PendingSend);
    pending->id = SyncMessage::GetMessageId(*sync);
    pending->deserializer.reset(sync->GetReplyDeserializer());
  }
  scoped_refptr<base::MessageLoopProxy> io;
  bool posted = true;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // After OnChannelClosing nothing is queued or sent, and the message is destroyed on return.
    if (closed_) return false;
    // The entry is registered before the message can reach the IO thread, so its reply cannot
    // arrive unmatched.
    if (pending) pending_.push_back(pending);
    io = io_task_runner_;
    // Not on its channel yet: the message waits for OnFilterAdded.
    if (!io) queued_.push_back(std::move(owned));
  }
  if (io)
    posted = io->PostTask(FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC::SyncMessageFilter::Send"),
                          base::Bind(&SyncMessageFilter::SendOnIOThread, this,
                                     base::Passed(std::move(owned))));
  // A non-sync message does not wait: it returns whether the task was posted, and a queued message
  // counts as posted.
  if (!pending) return posted;

  // A send that was not posted gets no reply: it does not wait.
  const base::TimeDelta no_wait;
  return internal::WaitForPendingReply(lock_, reply_arrived_, pending_, pending, shutdown_event_,
                                       posted ? nullptr : &no_wait);
}

void SyncMessageFilter::SendOnIOThread(std::unique_ptr<Message> message) {
  if (!channel_) {
    // Without a channel, a sync message's reply can never come, so the pending sends are
    // cancelled; any other message is simply dropped.
    if (message->is_sync()) CancelPendingSends();
    return;
  }
  // A failed channel send cancels the pending sends, because the reply to this message will not
  // come.
  if (!channel_->Send(message.release())) CancelPendingSends();
}

void SyncMessageFilter::OnFilterAdded(Channel* channel) {
  channel_ = channel;
  std::vector<std::unique_ptr<Message>> queued;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Once io_task_runner_ is set, Send posts directly. The queue is taken under the same lock, so
    // no message is both queued and posted, and queued messages go out in order here, ahead of
    // later posted tasks on this loop.
    io_task_runner_ = base::MessageLoopProxy::current();
    queued.swap(queued_);
  }
  for (std::unique_ptr<Message>& message : queued) SendOnIOThread(std::move(message));
}

void SyncMessageFilter::OnChannelError() {
  // With channel_ cleared, later SendOnIOThread calls drop their messages.
  channel_ = nullptr;
  CancelPendingSends();
}

void SyncMessageFilter::OnChannelClosing() {
  channel_ = nullptr;
  std::vector<std::unique_ptr<Message>> dropped;
  {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    dropped.swap(queued_);
  }
  // Destroyed outside the lock: their payloads, and what those hold, go here.
  dropped.clear();
  CancelPendingSends();
}

bool SyncMessageFilter::OnMessageReceived(const Message& message) {
  // Only replies are considered, and each is checked against every pending send in order, not just
  // the newest. An unmatched reply returns false so that other handlers can see it.
  if (!message.is_reply()) return false;
  std::shared_ptr<PendingSend> pending;  // let go outside the lock
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (!SyncMessage::IsMessageReplyTo(message, (*it)->id)) continue;
    pending = std::move(*it);
    pending_.erase(it);
    internal::DeliverReply(pending.get(), message, reply_arrived_);
    return true;
  }
  return false;
}

void SyncMessageFilter::CancelPendingSends() {
  internal::CancelPendingReplies(lock_, reply_arrived_, pending_);
}

}  // namespace IPC
