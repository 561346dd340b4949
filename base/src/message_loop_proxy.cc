#include "base/message_loop_proxy.h"

#include "message_loop_proxy_impl.h"

namespace base {

void MessageLoopProxyTraits::Destruct(const MessageLoopProxy* proxy) {
  proxy->OnDestruct();
}

MessageLoopProxy::MessageLoopProxy() {}

MessageLoopProxy::~MessageLoopProxy() {}

void MessageLoopProxy::OnDestruct() const {
  delete this;
}

scoped_refptr<MessageLoopProxy> MessageLoopProxy::current() {
  MessageLoop* loop = MessageLoop::current();
  if (!loop)
    return nullptr;
  return loop->message_loop_proxy();
}

namespace internal {

MessageLoopProxyImpl::MessageLoopProxyImpl(MessageLoop* target)
    : target_(target), loop_identity_(target) {}

void MessageLoopProxyImpl::AddBatch(MessageLoop::PendingTask* begin,
                                    MessageLoop::PendingTask* end) {
  std::lock_guard<std::mutex> hold(lock_);
  if (target_)
    target_->AddBatchToIncomingQueue(begin, end);
}

MessageLoopProxyImpl::~MessageLoopProxyImpl() {}

bool MessageLoopProxyImpl::Post(const tracked_objects::Location& from_here, Closure task,
                                TimeDelta delay, bool nestable) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!target_)
    return false;
  // A refused task stays in |task| and goes once the lock is released.
  return target_->TryPost(from_here, &task, delay, nestable);
}

bool MessageLoopProxyImpl::PostDelayedTask(const tracked_objects::Location& from_here,
                                           Closure task, TimeDelta delay) {
  return Post(from_here, std::move(task), delay, true);
}

bool MessageLoopProxyImpl::PostDelayedTask(const tracked_objects::Location& from_here,
                                           Closure task, int64 delay_ms) {
  return Post(from_here, std::move(task), TimeDelta::FromMilliseconds(delay_ms), true);
}

bool MessageLoopProxyImpl::PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                                      Closure task, TimeDelta delay) {
  return Post(from_here, std::move(task), delay, false);
}

bool MessageLoopProxyImpl::PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                                      Closure task, int64 delay_ms) {
  return Post(from_here, std::move(task), TimeDelta::FromMilliseconds(delay_ms), false);
}

bool MessageLoopProxyImpl::RunsTasksOnCurrentThread() const {
  std::lock_guard<std::mutex> hold(lock_);
  return target_ && target_ == MessageLoop::current();
}

void MessageLoopProxyImpl::Detach() {
  std::lock_guard<std::mutex> hold(lock_);
  target_ = nullptr;
}

}  // namespace internal
}  // namespace base
