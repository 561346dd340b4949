#ifndef BASE_SPIN_LOCK_H_
#define BASE_SPIN_LOCK_H_

#include <atomic>
#include <thread>

#include "base/basictypes.h"

namespace base {

// A lock for state that is held a few instructions at a time, passed between
// threads at a high rate. A thread that finds it taken spins instead of
// sleeping in the kernel: where waking a sleeper costs tens of microseconds,
// a futex lock that is contended now and then costs more than the work it
// guards. After a while of spinning (the holder was descheduled) it yields.
// Meets the standard's Lockable, so std::lock_guard holds it.
class SpinLock {
 public:
  SpinLock() = default;

  void lock() {
    for (int spins = 0; locked_.exchange(true, std::memory_order_acquire);) {
      while (locked_.load(std::memory_order_relaxed)) {
        if (++spins < kSpinsBeforeYield) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  bool try_lock() { return !locked_.exchange(true, std::memory_order_acquire); }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  static constexpr int kSpinsBeforeYield = 1000;
  std::atomic<bool> locked_{false};
  DISALLOW_COPY_AND_ASSIGN(SpinLock);
};

}  // namespace base

#endif  // BASE_SPIN_LOCK_H_
