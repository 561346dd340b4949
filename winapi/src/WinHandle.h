// Handle objects of the layer and the table of live ones.
#pragma once

#include <sys/types.h>

#include "windows.h"

namespace winapi_internal {

struct WinHandle {
  enum Kind { kMutex, kProcess, kThread } kind;
  int fd = -1;     // mutex: the bound socket, -1 when another process holds the name
  pid_t pid = 0;   // process / thread: the child
};

// Registers a new handle and returns it.
HANDLE NewHandle(WinHandle* object);

}  // namespace winapi_internal
