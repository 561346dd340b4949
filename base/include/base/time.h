/*
 * Two value types for time in whole microseconds: TimeDelta for a signed span, TimeTicks for a
 * point on the monotonic clock. Adding a TimeDelta to a TimeTicks moves the point, and subtracting
 * two points gives the TimeDelta between them. All arithmetic is plain int64 on the microsecond
 * count, with no range checks. The raw-microsecond constructors are private, so spans come from
 * the From* factories and points from Now() or arithmetic.
 */
#ifndef BASE_TIME_H_
#define BASE_TIME_H_

#include "base/basictypes.h"

namespace base {

// A span of time with microsecond resolution; may be negative.
class TimeDelta {
 public:
  constexpr TimeDelta() : delta_(0) {}

  // Multiplies by 1000000 unchecked, so seconds beyond about 9.2e12 exceed the int64 range.
  static constexpr TimeDelta FromSeconds(int64 s) { return TimeDelta(s * 1000000); }
  static constexpr TimeDelta FromMilliseconds(int64 ms) { return TimeDelta(ms * 1000); }
  static constexpr TimeDelta FromMicroseconds(int64 us) { return TimeDelta(us); }

  // Truncates towards zero.
  constexpr int64 InMilliseconds() const { return delta_ / 1000; }
  // Rounds up to the next whole millisecond (a wait never ends early).
  constexpr int64 InMillisecondsRoundedUp() const {
    // 1500 us gives (1500 + 999) / 1000 = 2 ms and 1000 us gives 1. A negative span takes plain
    // division, so -1500 us gives -1: it rounds toward zero, not down.
    return delta_ >= 0 ? (delta_ + 999) / 1000 : delta_ / 1000;
  }
  constexpr int64 InMicroseconds() const { return delta_; }
  // Goes through double, so fractions survive: 1500 us gives 0.0015.
  constexpr double InSecondsF() const { return static_cast<double>(delta_) / 1000000.0; }
  constexpr double InMillisecondsF() const { return static_cast<double>(delta_) / 1000.0; }

  constexpr TimeDelta operator+(TimeDelta o) const { return TimeDelta(delta_ + o.delta_); }
  constexpr TimeDelta operator-(TimeDelta o) const { return TimeDelta(delta_ - o.delta_); }
  constexpr TimeDelta operator-() const { return TimeDelta(-delta_); }
  TimeDelta& operator+=(TimeDelta o) { delta_ += o.delta_; return *this; }
  TimeDelta& operator-=(TimeDelta o) { delta_ -= o.delta_; return *this; }
  constexpr TimeDelta operator*(int64 n) const { return TimeDelta(delta_ * n); }
  // Integer division truncates toward zero: 7 us / 2 gives 3 us.
  constexpr TimeDelta operator/(int64 n) const { return TimeDelta(delta_ / n); }

  constexpr bool operator==(TimeDelta o) const { return delta_ == o.delta_; }
  constexpr bool operator!=(TimeDelta o) const { return delta_ != o.delta_; }
  constexpr bool operator<(TimeDelta o) const { return delta_ < o.delta_; }
  constexpr bool operator<=(TimeDelta o) const { return delta_ <= o.delta_; }
  constexpr bool operator>(TimeDelta o) const { return delta_ > o.delta_; }
  constexpr bool operator>=(TimeDelta o) const { return delta_ >= o.delta_; }

 private:
  constexpr explicit TimeDelta(int64 us) : delta_(us) {}
  // Signed microseconds; negative when a span runs backwards.
  int64 delta_;
};

// A point on the monotonic clock (CLOCK_MONOTONIC), in microseconds. The null
// value (0) means "no time".
class TimeTicks {
 public:
  constexpr TimeTicks() : ticks_(0) {}

  static TimeTicks Now();

  // Only the count is tested, so the default value and any point whose count is 0 both read as
  // null.
  constexpr bool is_null() const { return ticks_ == 0; }
  constexpr int64 ToInternalValue() const { return ticks_; }

  constexpr TimeTicks operator+(TimeDelta d) const { return TimeTicks(ticks_ + d.InMicroseconds()); }
  constexpr TimeTicks operator-(TimeDelta d) const { return TimeTicks(ticks_ - d.InMicroseconds()); }
  // Negative when |o| is the later point.
  constexpr TimeDelta operator-(TimeTicks o) const {
    return TimeDelta::FromMicroseconds(ticks_ - o.ticks_);
  }
  TimeTicks& operator+=(TimeDelta d) { ticks_ += d.InMicroseconds(); return *this; }

  constexpr bool operator==(TimeTicks o) const { return ticks_ == o.ticks_; }
  constexpr bool operator!=(TimeTicks o) const { return ticks_ != o.ticks_; }
  constexpr bool operator<(TimeTicks o) const { return ticks_ < o.ticks_; }
  constexpr bool operator<=(TimeTicks o) const { return ticks_ <= o.ticks_; }
  constexpr bool operator>(TimeTicks o) const { return ticks_ > o.ticks_; }
  constexpr bool operator>=(TimeTicks o) const { return ticks_ >= o.ticks_; }

 private:
  constexpr explicit TimeTicks(int64 us) : ticks_(us) {}
  int64 ticks_;
};

}  // namespace base

#endif  // BASE_TIME_H_
