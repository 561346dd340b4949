#ifndef BASE_LOCK_H_
#define BASE_LOCK_H_

#include <pthread.h>

#include "base/basictypes.h"

namespace base {

// A non-recursive mutual-exclusion lock. A thread that finds it taken spins
// briefly (the holders here keep it for a few instructions) and then sleeps
// in the kernel, so that a holder that was preempted is woken, not
// out-waited: glibc's adaptive mutex. Meets the standard's Lockable, so
// std::lock_guard holds it too.
class Lock {
 public:
  Lock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~Lock() { pthread_mutex_destroy(&mutex_); }

  void Acquire() { pthread_mutex_lock(&mutex_); }
  void Release() { pthread_mutex_unlock(&mutex_); }
  bool Try() { return pthread_mutex_trylock(&mutex_) == 0; }
  // Kept for callers that document their locking; checks nothing here.
  void AssertAcquired() const {}

  void lock() { Acquire(); }
  void unlock() { Release(); }
  bool try_lock() { return Try(); }

 private:
  pthread_mutex_t mutex_;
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
