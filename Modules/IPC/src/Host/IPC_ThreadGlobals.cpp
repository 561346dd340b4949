/*
 * Holds the single leaky table: Get creates it on first call, and Exists asks whether it exists
 * without creating it.
 */
#include "IPC_ThreadGlobals.h"

#include "base/lazy_instance.h"

namespace {
base::LazyInstance<IPC_ThreadGlobals>::Leaky g_ThreadGlobals = LAZY_INSTANCE_INITIALIZER;
}  // namespace

IPC_ThreadGlobals::IPC_ThreadGlobals() = default;

IPC_ThreadGlobals* IPC_ThreadGlobals::Get() {
  return g_ThreadGlobals.Pointer();
}

bool IPC_ThreadGlobals::Exists() {
  return g_ThreadGlobals.IsCreated();
}
