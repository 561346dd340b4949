#ifndef IPC_THREADGLOBALS_H_
#define IPC_THREADGLOBALS_H_

#include <shared_mutex>

#include "IPC_ThreadId.h"

class IPC_Thread;

// The process-wide table through which posts find a module thread. Created on
// first use and never destroyed, so posting works at any time, also while the
// module object is being torn down. The table holds no references: each
// IPC_Thread enters itself when built and leaves when destroyed.
//
// Posts and look-ups hold the lock shared, so threads that post to each other
// never wait for one another here (a post includes waking the target, which
// may take a system call); entering or removing a thread holds it exclusively,
// which waits for every post in progress to finish with that thread's loop.
struct IPC_ThreadGlobals {
  IPC_ThreadGlobals();

  std::shared_mutex lock;
  IPC_Thread* threads[IPC_THREAD_COUNT];

  // The table, created if needed.
  static IPC_ThreadGlobals* Get();
  // Whether the table has been created yet.
  static bool Exists();
};

#endif  // IPC_THREADGLOBALS_H_
