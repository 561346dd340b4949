#ifndef BASE_LOCK_H_
#define BASE_LOCK_H_

#include <mutex>

#include "base/basictypes.h"

namespace base {

// A non-recursive mutual-exclusion lock.
class Lock {
 public:
  Lock() = default;
  void Acquire() { mutex_.lock(); }
  void Release() { mutex_.unlock(); }
  bool Try() { return mutex_.try_lock(); }
  // Kept for callers that document their locking; checks nothing here.
  void AssertAcquired() const {}

  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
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
