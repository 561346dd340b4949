#ifndef IPC_THREADGLOBALS_H_
#define IPC_THREADGLOBALS_H_

#include <atomic>
#include <cstdint>
#include <shared_mutex>

#include "IPC_ThreadId.h"

class IPC_Thread;

// The process-wide table through which posts find a module thread. Created on
// first use and never destroyed, so posting works at any time, also while the
// module object is being torn down. The table holds no references: each
// IPC_Thread enters itself when built and leaves when destroyed.
//
// Each thread has a slot with a lock of its own and a generation that
// changes whenever a thread enters or leaves it. A posting thread keeps a
// reference to the loop proxy of each module thread it posts to, with the
// generation it took it at, and posts through that as long as the generation
// holds: a post reads the generation and takes no lock. Only a thread whose
// generation is out of date takes the slot's lock, shared, to fetch the
// proxy; entering or removing a thread holds it exclusively. Posting goes
// through the proxy outside the lock (a post may send a batch, wake the
// target or destroy a refused task). A slot fills a cache line of its own.
struct IPC_ThreadGlobals {
  struct alignas(64) Slot {
    std::shared_mutex lock;
    IPC_Thread* thread = nullptr;
    // Written under the lock held exclusively.
    std::atomic<uint64_t> generation{0};
  };

  IPC_ThreadGlobals();

  Slot threads[IPC_THREAD_COUNT];

  // The table, created if needed.
  static IPC_ThreadGlobals* Get();
  // Whether the table has been created yet.
  static bool Exists();
};

#endif  // IPC_THREADGLOBALS_H_
