#include "base/waitable_event.h"

#include <chrono>

#include "base/message_loop.h"

namespace base {

WaitableEvent::WaitableEvent(bool manual_reset, bool initially_signaled)
    : manual_reset_(manual_reset), signaled_(initially_signaled) {}

WaitableEvent::~WaitableEvent() {}

void WaitableEvent::Signal() {
  std::lock_guard<std::mutex> hold(mutex_);
  signaled_ = true;
  // Notified under the lock: a waiter may destroy the event as soon as it wakes.
  if (manual_reset_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void WaitableEvent::Reset() {
  std::lock_guard<std::mutex> hold(mutex_);
  signaled_ = false;
}

bool WaitableEvent::IsSignaled() {
  std::lock_guard<std::mutex> hold(mutex_);
  const bool was = signaled_;
  if (!manual_reset_)
    signaled_ = false;
  return was;
}

void WaitableEvent::Wait() {
  // What this thread posted must not wait for the end of a wait it may cause.
  ScopedPostBatch::Flush();
  std::unique_lock<std::mutex> hold(mutex_);
  cv_.wait(hold, [this] { return signaled_; });
  if (!manual_reset_)
    signaled_ = false;
}

bool WaitableEvent::TimedWait(const TimeDelta& max_time) {
  ScopedPostBatch::Flush();
  std::unique_lock<std::mutex> hold(mutex_);
  const int64 ms = max_time.InMillisecondsRoundedUp();
  if (ms > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    cv_.wait_until(hold, deadline, [this] { return signaled_; });
  }
  const bool was = signaled_;
  if (!manual_reset_)
    signaled_ = false;
  return was;
}

}  // namespace base
