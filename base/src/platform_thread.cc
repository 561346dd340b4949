/*
 * Thin Linux wrappers for the calling thread: its kernel thread id, sleeping, yielding, waiting
 * and waking on a futex word, and naming the thread.
 */
#include "base/platform_thread.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace base {

PlatformThreadId PlatformThread::CurrentId() {
  return static_cast<PlatformThreadId>(syscall(SYS_gettid));
}

void PlatformThread::Sleep(TimeDelta duration) {
  // A zero or negative duration returns at once, without a system call.
  if (duration <= TimeDelta())
    return;
  const int64 us = duration.InMicroseconds();
  struct timespec req;
  req.tv_sec = static_cast<time_t>(us / 1000000);
  req.tv_nsec = static_cast<long>((us % 1000000) * 1000);
  struct timespec rem;
  // A signal interrupts nanosleep, which then resumes with the remaining time, so the whole
  // duration is still slept.
  while (nanosleep(&req, &rem) == -1 && errno == EINTR)
    req = rem;
}

void PlatformThread::YieldCurrentThread() {
  sched_yield();
}

void PlatformThread::WaitWhile(std::atomic<int>* word, int value) {
  static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex word is an int");
  // Sleeps only if the word still holds value; a signal or spurious wake also returns.
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void PlatformThread::WakeAll(std::atomic<int>* word) {
  // INT_MAX wakes every thread waiting on the word.
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void PlatformThread::SetName(const char* name) {
  // Thread names hold at most 15 characters plus the terminator, so longer names are cut.
  char buf[16];
  strncpy(buf, name ? name : "", sizeof(buf) - 1);
  buf[sizeof(buf) - 1] = '\0';
  pthread_setname_np(pthread_self(), buf);
}

}  // namespace base
