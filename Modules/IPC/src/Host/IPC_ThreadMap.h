#ifndef IPC_THREADMAP_H_
#define IPC_THREADMAP_H_

#include <map>
#include <vector>

#include "IPC_Thread.h"
#include "base/lock.h"
#include "base/platform_thread.h"
#include "base/ref_counted.h"

// The thread environment's table of running module threads. It holds the only
// reference to each thread, so dropping an entry stops that thread. An entry
// leaves the table under its lock and is stopped outside it: a stop waits for
// the thread, and a task on it may still call into the module meanwhile.
class IPC_ThreadMap {
 public:
  IPC_ThreadMap();
  // Stops every thread still in the table.
  ~IPC_ThreadMap();

  // 1: the id is in the table already; 0: started a thread; -1: unknown id.
  int StartThread(int thread_id);
  // Stops the thread of |thread_id| (if any) and waits for it. Gives 0.
  int StopThread(int thread_id);
  // Stops every thread in the table, in id order. Gives 0.
  int StopAll();
  // Whether |thread| is one of the threads this table started, running or
  // being stopped.
  bool Started(base::PlatformThreadId thread);

 private:
  std::map<int, scoped_refptr<IPC_Thread> > m_mapThreads;
  std::vector<base::PlatformThreadId> m_vecStarted;
  base::Lock m_lock;

  IPC_ThreadMap(const IPC_ThreadMap&) = delete;
  void operator=(const IPC_ThreadMap&) = delete;
};

#endif  // IPC_THREADMAP_H_
