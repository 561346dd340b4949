#include "base/lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace base {

namespace {

// Looks at a taken lock before sleeping: a few microseconds, longer than a
// holder here keeps it, far shorter than a sleep and a wake-up.
constexpr int kSpins = 100;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void Lock::AcquireContended() {
  for (int i = 0; i < kSpins; ++i) {
    Pause();
    int free = kFree;
    if (state_.load(std::memory_order_relaxed) == kFree &&
        state_.compare_exchange_weak(free, kHeld, std::memory_order_acquire,
                                     std::memory_order_relaxed))
      return;
  }
  // From here the lock is marked as waited for, so that its release wakes a
  // sleeper; a thread that takes it this way keeps the mark, which costs at
  // most one wake-up that finds nobody.
  while (state_.exchange(kWaited, std::memory_order_acquire) != kFree)
    syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAIT_PRIVATE, kWaited, nullptr,
            nullptr, 0);
}

void Lock::WakeOne() {
  syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace base
