#ifndef BASE_SRC_MESSAGE_LOOP_PROXY_IMPL_H_
#define BASE_SRC_MESSAGE_LOOP_PROXY_IMPL_H_

#include <mutex>

#include "base/message_loop.h"
#include "base/message_loop_proxy.h"

namespace base {
namespace internal {

// The proxy of one MessageLoop. The loop detaches it when it goes, after
// which every post fails.
class MessageLoopProxyImpl : public MessageLoopProxy {
 public:
  explicit MessageLoopProxyImpl(MessageLoop* target);

  bool PostDelayedTask(const tracked_objects::Location& from_here, Closure task,
                       TimeDelta delay) override;
  bool PostDelayedTask(const tracked_objects::Location& from_here, Closure task,
                       int64 delay_ms) override;
  bool RunsTasksOnCurrentThread() const override;
  bool PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                  Closure task, TimeDelta delay) override;
  bool PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                  Closure task, int64 delay_ms) override;

  void Detach();

  // The loop, for telling proxies apart; never dereferenced through this.
  const MessageLoop* target_loop() const { return loop_identity_; }
  // Queues tasks on the loop unless it has gone; refused tasks stay where
  // they are.
  void AddBatch(MessageLoop::PendingTask* begin, MessageLoop::PendingTask* end);

 private:
  ~MessageLoopProxyImpl() override;
  bool Post(const tracked_objects::Location& from_here, Closure task, TimeDelta delay,
            bool nestable);

  mutable std::mutex lock_;
  MessageLoop* target_;
  const MessageLoop* const loop_identity_;
};

}  // namespace internal
}  // namespace base

#endif  // BASE_SRC_MESSAGE_LOOP_PROXY_IMPL_H_
