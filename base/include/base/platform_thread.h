#ifndef BASE_PLATFORM_THREAD_H_
#define BASE_PLATFORM_THREAD_H_

#include <sys/types.h>

#include <atomic>

#include "base/time.h"

namespace base {

typedef pid_t PlatformThreadId;

class PlatformThread {
 public:
  // The kernel's id of the calling thread.
  static PlatformThreadId CurrentId();
  static void Sleep(TimeDelta duration);
  static void YieldCurrentThread();
  // Sleeps in the kernel while |*word| holds |value| (it may return early:
  // callers look again); WakeAll wakes every thread that sleeps on |word|.
  static void WaitWhile(std::atomic<int>* word, int value);
  static void WakeAll(std::atomic<int>* word);
  // Names the calling thread for the OS (cut to the 15 bytes Linux keeps).
  static void SetName(const char* name);
};

}  // namespace base

#endif  // BASE_PLATFORM_THREAD_H_
