#ifndef BASE_SRC_INCOMING_TASK_QUEUE_H_
#define BASE_SRC_INCOMING_TASK_QUEUE_H_

#include <atomic>
#include <vector>

#include "base/lock.h"
#include "base/message_loop.h"
#include "base/ref_counted.h"

namespace base {
namespace internal {

// The tasks posted to one loop and the means to wake it: the part of a loop
// that posters touch. It is reference counted, and every poster that does
// not own the loop (a proxy, a batch) holds a reference, so a post that
// races the loop's end finds a queue that refuses it instead of freed
// memory, and its wake-up goes to a word or descriptor that still exists.
//
// Its lock guards the task vector, the sequence numbers and the accepting
// flag, and is held only for a push or a swap: no task is run, destroyed or
// posted under it, and nobody waits under it.
//
// The state word is the loop's sleep protocol (see message_loop.h):
// kIdle (awake, no work scheduled since it last looked), kWorkScheduled (a
// post since then), kSleeping (about to sleep or asleep). Every change of
// the word is one atomic step, so a post either finds the loop awake (it
// will look at the queue again) or finds it asleep and wakes it.
class IncomingTaskQueue : public RefCountedThreadSafe<IncomingTaskQueue> {
 public:
  enum State { kIdle, kWorkScheduled, kSleeping };
  // How a sleeping loop is woken: a futex on the state word, or an eventfd
  // (for a loop that sleeps in epoll).
  enum WakeBy { kFutex, kEventFd };

  explicit IncomingTaskQueue(WakeBy wake_by);

  // Any thread: queues [begin, end), in order, under one lock, and wakes the
  // loop when the queue was empty. False, with the tasks left where they
  // are, once the loop no longer accepts tasks.
  bool Add(MessageLoop::PendingTask* begin, MessageLoop::PendingTask* end);
  // Any thread, without the lock: whether posts are still taken. A post may
  // still be refused just after this said yes.
  bool accepting() const { return accepting_.load(std::memory_order_relaxed); }

  // Loop thread: moves every queued task to the end of |into|, which must be
  // empty; its capacity is swapped in, so that posting does not allocate in
  // the steady state. False when there was none.
  bool TakeAll(std::vector<MessageLoop::PendingTask>* into);
  // Loop thread: refuses further posts when nothing is queued; false (and
  // nothing changed) when something is. Deciding "idle" and refusing is one
  // step, so no task slips in after the last look and is lost.
  bool StopAcceptingIfEmpty();
  // Loop thread: refuses further posts and hands over what is queued, to be
  // destroyed by the caller outside the lock.
  void StopAccepting(std::vector<MessageLoop::PendingTask>* left);

  // Any thread: wakes the loop, or makes its next wait return at once. Only
  // a sleeping loop costs the caller a system call. The word is written only
  // when its value changes, so posts that find work already scheduled leave
  // its cache line where it is.
  void ScheduleWork() {
    if (state_.load(std::memory_order_relaxed) == kWorkScheduled) return;
    if (state_.exchange(kWorkScheduled) == kSleeping) Wake();
  }
  // Loop thread: takes the scheduled work; true when there was some.
  bool TakeWork() {
    if (state_.load(std::memory_order_relaxed) == kIdle) return false;
    return state_.exchange(kIdle) == kWorkScheduled;
  }
  // Loop thread: kIdle to kSleeping; false when work came first (the loop
  // must not sleep).
  bool PrepareToSleep() {
    int expected = kIdle;
    return state_.compare_exchange_strong(expected, kSleeping);
  }
  bool work_scheduled() const { return state_.load(std::memory_order_relaxed) == kWorkScheduled; }
  bool sleeping() const { return state_.load() == kSleeping; }
  // The futex word (kFutex) and the eventfd (kEventFd, else -1).
  std::atomic<int>* state_word() { return &state_; }
  int wake_fd() const { return wake_fd_; }

  // The number of queued tasks (under the lock).
  size_t Size();

 private:
  friend class RefCountedThreadSafe<IncomingTaskQueue>;
  ~IncomingTaskQueue();
  void Wake();

  // Posters share this line: the lock, the state word they look at after
  // pushing, and the vector they push to.
  alignas(64) Lock lock_;
  std::atomic<int> state_{kIdle};
  std::vector<MessageLoop::PendingTask> queue_;
  uint64 next_sequence_num_ = 0;
  // Written under the lock; read without by a batching poster.
  std::atomic<bool> accepting_{true};
  const WakeBy wake_by_;
  int wake_fd_ = -1;

  DISALLOW_COPY_AND_ASSIGN(IncomingTaskQueue);
};

// Queues |*task| on |queue| after |delay|, or in the calling thread's open
// post batch (see ScopedPostBatch). False, with the task left in |*task|,
// when the queue no longer takes tasks: the caller destroys it, where it
// holds no lock.
bool PostToQueue(IncomingTaskQueue* queue, const tracked_objects::Location& from_here,
                 Closure* task, TimeDelta delay, bool nestable);

}  // namespace internal
}  // namespace base

#endif  // BASE_SRC_INCOMING_TASK_QUEUE_H_
