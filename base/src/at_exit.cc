#include "base/at_exit.h"

#include <atomic>

namespace base {

namespace {
// The innermost live manager.
std::atomic<AtExitManager*> g_top_manager{nullptr};
}  // namespace

AtExitManager::AtExitManager() : next_manager_(g_top_manager.load()) {
  g_top_manager.store(this);
}

AtExitManager::~AtExitManager() {
  if (g_top_manager.load() != this)
    return;  // managers end in reverse order of creation
  ProcessCallbacksNow();
  g_top_manager.store(next_manager_);
}

bool AtExitManager::RegisterCallback(AtExitCallbackType func, void* param) {
  AtExitManager* manager = g_top_manager.load();
  if (!manager || !func)
    return false;
  AutoLock hold(manager->lock_);
  manager->stack_.push_back(CallbackAndParam{func, param});
  return true;
}

void AtExitManager::ProcessCallbacksNow() {
  AtExitManager* manager = g_top_manager.load();
  if (!manager)
    return;
  for (;;) {
    CallbackAndParam cb;
    {
      AutoLock hold(manager->lock_);
      if (manager->stack_.empty())
        return;
      cb = manager->stack_.back();
      manager->stack_.pop_back();
    }
    // Run without the lock: a callback may register further callbacks.
    cb.func(cb.param);
  }
}

}  // namespace base
