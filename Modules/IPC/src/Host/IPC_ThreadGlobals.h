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
// Each thread has a slot with a lock of its own. A post holds it shared only
// while it takes a reference to the thread's loop proxy, and posts through
// that outside the lock (a post may flush a batch, wake the target or
// destroy a refused task); entering or removing a thread holds it
// exclusively. A slot fills a cache line of its own: the posters to one
// thread write its lock at every post and leave the lines of the other
// threads' posters alone.
struct IPC_ThreadGlobals {
  struct alignas(64) Slot {
    std::shared_mutex lock;
    IPC_Thread* thread = nullptr;
  };

  IPC_ThreadGlobals();

  Slot threads[IPC_THREAD_COUNT];

  // The table, created if needed.
  static IPC_ThreadGlobals* Get();
  // Whether the table has been created yet.
  static bool Exists();
};

#endif  // IPC_THREADGLOBALS_H_
