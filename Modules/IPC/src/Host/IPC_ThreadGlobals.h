#ifndef IPC_THREADGLOBALS_H_
#define IPC_THREADGLOBALS_H_

#include "IPC_ThreadId.h"
#include "base/lock.h"

class IPC_Thread;

// The process-wide table through which posts find a module thread. Created on
// first use and never destroyed, so posting works at any time, also while the
// module object is being torn down. The table holds no references: each
// IPC_Thread enters itself when built and leaves when destroyed.
struct IPC_ThreadGlobals {
  IPC_ThreadGlobals();

  base::Lock lock;
  IPC_Thread* threads[IPC_THREAD_COUNT];

  // The table, created if needed.
  static IPC_ThreadGlobals* Get();
  // Whether the table has been created yet.
  static bool Exists();
};

#endif  // IPC_THREADGLOBALS_H_
