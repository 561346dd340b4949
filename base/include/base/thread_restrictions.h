#ifndef BASE_THREAD_RESTRICTIONS_H_
#define BASE_THREAD_RESTRICTIONS_H_

namespace base {

// Per-thread permission flags. They are recorded only; nothing is enforced.
class ThreadRestrictions {
 public:
  // Sets whether the calling thread may use singletons; returns the previous value.
  static bool SetSingletonAllowed(bool allowed);
};

}  // namespace base

#endif  // BASE_THREAD_RESTRICTIONS_H_
