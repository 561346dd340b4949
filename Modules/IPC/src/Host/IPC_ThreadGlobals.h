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
// Each thread has a slot with a lock of its own. Posts and look-ups hold it
// shared, so threads that post to each other never wait for one another here
// (a post includes waking the target, which may take a system call); entering
// or removing a thread holds it exclusively, which waits for every post in
// progress to finish with that thread's loop. A slot fills a cache line of
// its own: the posters to one thread write its lock at every post and leave
// the lines of the other threads' posters alone.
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
