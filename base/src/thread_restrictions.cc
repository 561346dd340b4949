/*
 * Keeps a per-thread flag, true at first; SetSingletonAllowed replaces it and returns the old
 * value.
 */
#include "base/thread_restrictions.h"

namespace base {

namespace {
thread_local bool g_singleton_allowed = true;
}  // namespace

bool ThreadRestrictions::SetSingletonAllowed(bool allowed) {
  const bool previous = g_singleton_allowed;
  g_singleton_allowed = allowed;
  return previous;
}

}  // namespace base
