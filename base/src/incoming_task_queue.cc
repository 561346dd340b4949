#include "incoming_task_queue.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace base {
namespace internal {

IncomingTaskQueue::IncomingTaskQueue(WakeBy wake_by) : wake_by_(wake_by) {
  static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex is one int");
  if (wake_by_ == kEventFd) {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
      perror("message loop: eventfd");
      abort();  // a loop that cannot be woken cannot work
    }
  }
}

IncomingTaskQueue::~IncomingTaskQueue() {
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool IncomingTaskQueue::Add(MessageLoop::PendingTask* begin, MessageLoop::PendingTask* end) {
  bool was_empty;
  {
    std::lock_guard<Lock> hold(lock_);
    if (!accepting_.load(std::memory_order_relaxed))
      return false;
    was_empty = queue_.empty();
    for (MessageLoop::PendingTask* p = begin; p != end; ++p) {
      p->sequence_num = next_sequence_num_++;
      queue_.push_back(std::move(*p));
    }
  }
  // One wake-up per batch: the loop takes the whole queue when it wakes, and
  // whoever found it empty schedules the work.
  if (was_empty)
    ScheduleWork();
  return true;
}

bool IncomingTaskQueue::TakeAll(std::vector<MessageLoop::PendingTask>* into) {
  std::lock_guard<Lock> hold(lock_);
  if (queue_.empty())
    return false;
  queue_.swap(*into);
  return true;
}

bool IncomingTaskQueue::StopAcceptingIfEmpty() {
  std::lock_guard<Lock> hold(lock_);
  if (!queue_.empty())
    return false;
  accepting_.store(false, std::memory_order_relaxed);
  return true;
}

void IncomingTaskQueue::StopAccepting(std::vector<MessageLoop::PendingTask>* left) {
  std::lock_guard<Lock> hold(lock_);
  accepting_.store(false, std::memory_order_relaxed);
  queue_.swap(*left);
}

size_t IncomingTaskQueue::Size() {
  std::lock_guard<Lock> hold(lock_);
  return queue_.size();
}

void IncomingTaskQueue::Wake() {
  if (wake_by_ == kFutex) {
    syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
    return;
  }
  const uint64_t one = 1;
  // At most one write per sleep: the counter cannot fill between drains.
  while (write(wake_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

}  // namespace internal
}  // namespace base
