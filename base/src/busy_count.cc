#include "base/busy_count.h"

#include "base/platform_thread.h"

namespace base {

void BusyCount::WaitUntilIdle() {
  for (;;) {
    int now = word_.load();
    if ((now & ~kWaited) == 0) return;
    // Marked first, so that the leave that ends the last operation wakes us.
    if (!(now & kWaited) && !word_.compare_exchange_weak(now, now | kWaited)) continue;
    // Returns at once when the word has changed since; a wake-up or a signal
    // ends the sleep too, and the loop looks again.
    PlatformThread::WaitWhile(&word_, now | kWaited);
  }
}

void BusyCount::WakeWaiters() {
  // The last operation has left with a thread waiting: clear the mark and
  // wake them all. When another operation entered meanwhile, the mark stays
  // for its leave.
  int waited = kWaited;
  if (word_.compare_exchange_strong(waited, 0)) PlatformThread::WakeAll(&word_);
}

}  // namespace base
