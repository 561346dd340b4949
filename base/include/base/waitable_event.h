#ifndef BASE_WAITABLE_EVENT_H_
#define BASE_WAITABLE_EVENT_H_

#include <condition_variable>
#include <mutex>

#include "base/basictypes.h"
#include "base/time.h"

namespace base {

// An event that threads wait on. A manual-reset event stays signalled until
// Reset(); an auto-reset event is reset by the one wait that it releases.
class WaitableEvent {
 public:
  WaitableEvent(bool manual_reset, bool initially_signaled);
  ~WaitableEvent();

  void Signal();
  void Reset();
  // True when signalled; an auto-reset event is consumed by a true answer.
  bool IsSignaled();
  // Waits without limit.
  void Wait();
  // Waits at most |max_time|, rounded up to whole milliseconds; a negative or
  // zero time only tests the event. True when the event was signalled.
  bool TimedWait(const TimeDelta& max_time);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const bool manual_reset_;
  bool signaled_;
  DISALLOW_COPY_AND_ASSIGN(WaitableEvent);
};

}  // namespace base

#endif  // BASE_WAITABLE_EVENT_H_
