#ifndef BASE_SRC_MESSAGE_LOOP_PROXY_IMPL_H_
#define BASE_SRC_MESSAGE_LOOP_PROXY_IMPL_H_

#include "base/message_loop.h"
#include "base/message_loop_proxy.h"
#include "incoming_task_queue.h"

namespace base {
namespace internal {

// The proxy of one MessageLoop: it holds the loop's incoming queue, which
// outlives the loop and refuses every post once the loop has stopped. No
// lock of its own: a post takes only the queue's, for its push.
class MessageLoopProxyImpl : public MessageLoopProxy {
 public:
  explicit MessageLoopProxyImpl(IncomingTaskQueue* queue);

  bool PostDelayedTask(const tracked_objects::Location& from_here, Closure task,
                       TimeDelta delay) override;
  bool PostDelayedTask(const tracked_objects::Location& from_here, Closure task,
                       int64 delay_ms) override;
  bool RunsTasksOnCurrentThread() const override;
  bool PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                  Closure task, TimeDelta delay) override;
  bool PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                  Closure task, int64 delay_ms) override;

 private:
  ~MessageLoopProxyImpl() override;

  const scoped_refptr<IncomingTaskQueue> queue_;
};

}  // namespace internal
}  // namespace base

#endif  // BASE_SRC_MESSAGE_LOOP_PROXY_IMPL_H_
