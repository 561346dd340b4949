#include "base/busy_count.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace base {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t),
              "a futex word is a plain 32-bit integer");

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
  return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

}  // namespace

void BusyCount::WaitUntilIdle() {
  for (;;) {
    uint32_t now = word_.load();
    if ((now & ~kWaited) == 0) return;
    // Marked first, so that the leave that ends the last operation wakes us.
    if (!(now & kWaited) && !word_.compare_exchange_weak(now, now | kWaited)) continue;
    // Returns at once when the word has changed since; a wake-up or a signal
    // ends the sleep too, and the loop looks again.
    Futex(&word_, FUTEX_WAIT_PRIVATE, now | kWaited);
  }
}

void BusyCount::WakeWaiters() {
  // The last operation has left with a thread waiting: clear the mark and
  // wake them all. When another operation entered meanwhile, the mark stays
  // for its leave.
  uint32_t waited = kWaited;
  if (word_.compare_exchange_strong(waited, 0)) Futex(&word_, FUTEX_WAKE_PRIVATE, INT_MAX);
}

}  // namespace base
