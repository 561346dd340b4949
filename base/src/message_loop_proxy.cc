/*
 * Lets code on any thread post to a loop through its incoming queue, using the same PostToQueue
 * path as the loop itself. A post that races the loop's end is refused and returns false, and the
 * refused task is destroyed as the post returns. When the last reference goes, the traits route
 * destruction through OnDestruct, which deletes the proxy.
 */
#include "base/message_loop_proxy.h"

#include "message_loop_proxy_impl.h"

namespace base {

// Called when the last reference to the proxy is released.
void MessageLoopProxyTraits::Destruct(const MessageLoopProxy* proxy) {
  proxy->OnDestruct();
}

MessageLoopProxy::MessageLoopProxy() {}

MessageLoopProxy::~MessageLoopProxy() {}

void MessageLoopProxy::OnDestruct() const {
  delete this;
}

// Null on a thread with no current loop.
scoped_refptr<MessageLoopProxy> MessageLoopProxy::current() {
  MessageLoop* loop = MessageLoop::current();
  if (!loop)
    return nullptr;
  return loop->message_loop_proxy();
}

namespace internal {

// The proxy holds a reference to the queue, so posting through it stays possible after the loop is
// destroyed.
MessageLoopProxyImpl::MessageLoopProxyImpl(IncomingTaskQueue* queue) : queue_(queue) {}

MessageLoopProxyImpl::~MessageLoopProxyImpl() {}

// A refused task stays in |task| and is destroyed as the post returns.
bool MessageLoopProxyImpl::PostDelayedTask(const tracked_objects::Location& from_here,
                                           Closure task, TimeDelta delay) {
  return PostToQueue(queue_.get(), from_here, &task, delay, true);
}

bool MessageLoopProxyImpl::PostDelayedTask(const tracked_objects::Location& from_here,
                                           Closure task, int64 delay_ms) {
  return PostToQueue(queue_.get(), from_here, &task, TimeDelta::FromMilliseconds(delay_ms), true);
}

bool MessageLoopProxyImpl::PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                                      Closure task, TimeDelta delay) {
  return PostToQueue(queue_.get(), from_here, &task, delay, false);
}

bool MessageLoopProxyImpl::PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                                      Closure task, int64 delay_ms) {
  return PostToQueue(queue_.get(), from_here, &task, TimeDelta::FromMilliseconds(delay_ms),
                     false);
}

bool MessageLoopProxyImpl::RunsTasksOnCurrentThread() const {
  // The current loop's queue is this proxy's only while that loop runs here.
  MessageLoop* current = MessageLoop::current();
  // False when no loop is current on this thread.
  return current && current->incoming_.get() == queue_.get();
}

}  // namespace internal
}  // namespace base
