#ifndef BASE_PLATFORM_THREAD_H_
#define BASE_PLATFORM_THREAD_H_

#include <sys/types.h>

#include "base/time.h"

namespace base {

typedef pid_t PlatformThreadId;

class PlatformThread {
 public:
  // The kernel's id of the calling thread.
  static PlatformThreadId CurrentId();
  static void Sleep(TimeDelta duration);
  static void YieldCurrentThread();
  // Names the calling thread for the OS (cut to the 15 bytes Linux keeps).
  static void SetName(const char* name);
};

}  // namespace base

#endif  // BASE_PLATFORM_THREAD_H_
