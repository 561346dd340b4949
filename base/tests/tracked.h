#ifndef BASE_TESTS_TRACKED_H_
#define BASE_TESTS_TRACKED_H_

#include <atomic>

#include "base/ref_counted.h"

// Counts its live instances, so a test sees when a dropped task released
// what it held.
struct Tracked : base::RefCountedThreadSafe<Tracked> {
  static inline std::atomic<int> live{0};
  Tracked() { ++live; }
  void Touch() {}

 private:
  friend class base::RefCountedThreadSafe<Tracked>;
  ~Tracked() { --live; }
};

#endif  // BASE_TESTS_TRACKED_H_
