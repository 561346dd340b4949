#ifndef BASE_LOCK_H_
#define BASE_LOCK_H_

#include <atomic>

#include "base/basictypes.h"

namespace base {

// A non-recursive mutual-exclusion lock for state held a few instructions at
// a time. A thread that finds it taken spins briefly (a holder here keeps it
// for a push or a swap), then sleeps in the kernel on a futex, so that a
// holder that was preempted is woken, not out-waited. Taking and releasing
// a free lock is one atomic step each, inline. Meets the standard's
// Lockable, so std::lock_guard holds it too.
class Lock {
 public:
  Lock() = default;

  void Acquire() {
    int free = kFree;
    if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed))
      AcquireContended();
  }
  void Release() {
    if (state_.exchange(kFree, std::memory_order_release) == kWaited) WakeOne();
  }
  bool Try() {
    int free = kFree;
    return state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }
  // Kept for callers that document their locking; checks nothing here.
  void AssertAcquired() const {}

  void lock() { Acquire(); }
  void unlock() { Release(); }
  bool try_lock() { return Try(); }

 private:
  // kWaited: held, and a thread may sleep on it (its release wakes one).
  enum { kFree = 0, kHeld = 1, kWaited = 2 };
  void AcquireContended();
  void WakeOne();

  std::atomic<int> state_{kFree};
  DISALLOW_COPY_AND_ASSIGN(Lock);
};

// Holds |lock| for the scope.
class AutoLock {
 public:
  explicit AutoLock(Lock& lock) : lock_(lock) { lock_.Acquire(); }
  ~AutoLock() { lock_.Release(); }

 private:
  Lock& lock_;
  DISALLOW_COPY_AND_ASSIGN(AutoLock);
};

// Releases an already held |lock| for the scope and takes it again after.
class AutoUnlock {
 public:
  explicit AutoUnlock(Lock& lock) : lock_(lock) { lock_.Release(); }
  ~AutoUnlock() { lock_.Acquire(); }

 private:
  Lock& lock_;
  DISALLOW_COPY_AND_ASSIGN(AutoUnlock);
};

}  // namespace base

#endif  // BASE_LOCK_H_
