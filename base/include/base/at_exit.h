#ifndef BASE_AT_EXIT_H_
#define BASE_AT_EXIT_H_

#include <vector>

#include "base/basictypes.h"
#include "base/lock.h"

namespace base {

// Runs registered callbacks, last registered first, when it is destroyed.
// Lazily created globals register their clean-up here. Managers may nest: a
// callback goes to the innermost live one.
class AtExitManager {
 public:
  typedef void (*AtExitCallbackType)(void*);

  AtExitManager();
  ~AtExitManager();

  // False when no manager exists (the callback is then never run).
  static bool RegisterCallback(AtExitCallbackType func, void* param);
  // Runs and removes the callbacks registered so far.
  static void ProcessCallbacksNow();

 private:
  struct CallbackAndParam {
    AtExitCallbackType func;
    void* param;
  };

  Lock lock_;
  std::vector<CallbackAndParam> stack_;
  AtExitManager* next_manager_;

  DISALLOW_COPY_AND_ASSIGN(AtExitManager);
};

}  // namespace base

#endif  // BASE_AT_EXIT_H_
