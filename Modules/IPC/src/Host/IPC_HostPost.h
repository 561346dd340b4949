#ifndef IPC_HOSTPOST_H_
#define IPC_HOSTPOST_H_

#include <cstdint>

#include "IPC_Thread.h"
#include "IPC_ThreadId.h"
#include "base/callback.h"
#include "base/location.h"
#include "base/time.h"

// Posting for the hosts. These go through the process-wide thread table, so
// they stay safe while the module object is being torn down. The result is
// not looked at: work for a thread that does not run is dropped.
inline void IPC_HostPost(int thread_id, const tracked_objects::Location& from,
                         base::Closure task) {
  IPC_Thread::PostTaskHelper(thread_id, from, std::move(task), base::TimeDelta(), true);
}

inline void IPC_HostPostDelayed(int thread_id, const tracked_objects::Location& from,
                                base::Closure task, int64_t delay_ms) {
  IPC_Thread::PostTaskHelper(thread_id, from, std::move(task),
                             base::TimeDelta::FromMilliseconds(delay_ms), true);
}

#endif  // IPC_HOSTPOST_H_
