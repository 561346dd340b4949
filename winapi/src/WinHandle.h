// Handle objects of the layer and the table of live ones.
#pragma once

#include <sys/types.h>

#include <memory>

#include "objns/object_namespace.h"

#include "windows.h"

namespace winapi_internal {

struct WinHandle {
  enum Kind { kMutex, kProcess, kThread } kind;
  int fd = -1;     // "Global\" mutex: the listening socket, -1 when another process holds it
  pid_t pid = 0;   // process / thread: the child
  std::unique_ptr<objns::LockFile> lock = {};  // other mutexes: the held lock file, or none
};

// Registers a new handle and returns it.
HANDLE NewHandle(WinHandle* object);

}  // namespace winapi_internal
