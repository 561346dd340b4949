#ifndef BASE_BUSY_COUNT_H_
#define BASE_BUSY_COUNT_H_

#include <atomic>

#include "base/basictypes.h"

namespace base {

// Operations in progress that another thread waits out asleep in the kernel
// (a futex), never spinning: a waiter never out-waits an operation whose
// thread was preempted, nor burns a processor while user code of any length
// runs. Entering and leaving are one atomic step each; a leave makes a system
// call only when it ends the last operation while a thread waits.
class BusyCount {
 public:
  BusyCount() = default;

  void Enter() { word_.fetch_add(kOne); }
  void Leave() {
    if (word_.fetch_sub(kOne) == (kOne | kWaited)) WakeWaiters();
  }
  bool busy() const { return (word_.load() & ~kWaited) != 0; }
  // Returns once it has seen no operation in progress.
  void WaitUntilIdle();

 private:
  // The low bit marks a thread that waits (or is about to); each operation
  // counts kOne.
  static constexpr int kWaited = 1;
  static constexpr int kOne = 2;

  void WakeWaiters();

  std::atomic<int> word_{0};
  DISALLOW_COPY_AND_ASSIGN(BusyCount);
};

}  // namespace base

#endif  // BASE_BUSY_COUNT_H_
