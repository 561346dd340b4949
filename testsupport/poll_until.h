#ifndef TESTSUPPORT_POLL_UNTIL_H_
#define TESTSUPPORT_POLL_UNTIL_H_

// A wait for a state that nothing signals (a counter of another thread, a
// file, a peer's progress), bounded only so that a stuck test ends.
#include <unistd.h>

#include <chrono>

#include "sanitizer.h"

namespace testsupport {

// Checks |done| every |every_ms| until it holds or |timeout_ms| have passed;
// whether it held.
template <typename Pred>
bool PollUntil(Pred done, int timeout_ms = ScaledMs(15000), int every_ms = 1) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(every_ms * 1000);
  }
  return true;
}

}  // namespace testsupport

#endif  // TESTSUPPORT_POLL_UNTIL_H_
