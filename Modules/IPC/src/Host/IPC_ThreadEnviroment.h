#ifndef IPC_THREADENVIROMENT_H_
#define IPC_THREADENVIROMENT_H_

#include <condition_variable>
#include <functional>
#include <vector>

#include "IPC_ThreadId.h"
#include "IPC_ThreadTaskRecord.h"
#include "base/basictypes.h"
#include "base/callback.h"
#include "base/location.h"
#include "base/lock.h"
#include "base/ref_counted.h"
#include "base/time.h"

class IPC_ThreadMap;

// Starts and stops the module's three threads and posts work to them.
//
// Init starts MainThread, EventThread and IOThread (in that order); Stop ends
// EventThread, MainThread and IOThread (in that order), each after the tasks
// already due on it have run. A later Init starts fresh threads.
//
// The lock guards only the records: threads are started and stopped outside
// it, so that a task that runs on a thread being stopped (a callback that
// connects) never waits for it. A call on one of the module threads never
// stops them: the thread would wait for itself.
//
// The post operations are static: they reach the threads only through the
// process-wide thread table, never through an environment object, so they may
// be called from any thread at any time (also while the module object is torn
// down). Each returns false, and discards the task, when the target thread has
// no running message loop.
class IPC_ThreadEnviroment : public base::RefCountedThreadSafe<IPC_ThreadEnviroment> {
 public:
  IPC_ThreadEnviroment();

  // True when the threads run (started now or before).
  bool Init();
  // Always true. Returns once the threads have ended, also when another
  // caller's stop was under way. On a module thread it does nothing: the
  // threads run on until a stop from elsewhere, or the process's exit.
  bool Stop();

  // A connect's hold on the threads, from its Init to the end of its host's
  // creation: a StopIfIdle meanwhile leaves the threads running. BeginConnect
  // gives Init's result; EndConnect follows a true one.
  bool BeginConnect();
  void EndConnect();
  // Stop, unless a connect holds the threads or |idle|, asked under the lock
  // (so that no connect can begin between the question and the stop), says
  // that they are still needed.
  bool StopIfIdle(const std::function<bool()>& idle);

  static bool IsOnThread(int thread_id);

  static bool PostTask(int thread_id, const tracked_objects::Location& from_here,
                       base::Closure task);
  static bool PostDelayedTask(int thread_id, const tracked_objects::Location& from_here,
                              base::Closure task, base::TimeDelta delay);
  static bool PostDelayedTask(int thread_id, const tracked_objects::Location& from_here,
                              base::Closure task, int64 delay_ms);
  // The task is not run by a nested loop.
  static bool PostNonNestableDelayedTask(int thread_id, const tracked_objects::Location& from_here,
                                         base::Closure task, base::TimeDelta delay);
  static bool PostNonNestableDelayedTask(int thread_id, const tracked_objects::Location& from_here,
                                         base::Closure task, int64 delay_ms);

  // Posts |task| and waits up to |timeout_ms| (negative: without limit) for it
  // to have run. True when it was queued and ran in time. A task that runs
  // after the wait ended still runs and signals its own record. Never with the
  // calling thread as the target.
  static bool PostTaskAndWait(int thread_id, const tracked_objects::Location& from_here,
                              const base::Closure& task, int64 timeout_ms);
  // The same with a record that the caller made, typically an
  // IPC_ThreadTaskResult that |task| also holds and fills.
  static bool PostTaskAndWait(int thread_id, const tracked_objects::Location& from_here,
                              const base::Closure& task, int64 timeout_ms,
                              const scoped_refptr<IPC_ThreadTaskRecord>& record);
  // The half of PostTaskAndWait that runs on the target thread.
  static void RunTaskAndSignal(const base::Closure& task,
                               const scoped_refptr<IPC_ThreadTaskRecord>& record);

  // Same as PostTask / PostDelayedTask, for callers that want to show that
  // the post needs no environment object.
  static bool PostTaskStatic(int thread_id, const tracked_objects::Location& from_here,
                             base::Closure task) {
    return PostTask(thread_id, from_here, std::move(task));
  }
  static bool PostDelayedTaskStatic(int thread_id, const tracked_objects::Location& from_here,
                                    base::Closure task, int64 delay_ms) {
    return PostDelayedTask(thread_id, from_here, std::move(task), delay_ms);
  }

 private:
  friend class base::RefCountedThreadSafe<IPC_ThreadEnviroment>;
  // Stops the threads if they still run.
  ~IPC_ThreadEnviroment();

  bool Stop(const std::function<bool()>* idle);
  // Whether the calling thread is a module thread, running or being
  // stopped. Call with m_Lock held.
  bool OnModuleThreadLocked();

  bool m_bStarted;
  base::Lock m_Lock;
  IPC_ThreadMap* m_pThreadMap;
  // Init is starting threads; the records change when it has.
  bool m_bStarting;
  int m_iConnects;
  // Thread tables taken out by a stop that is still waiting for them.
  std::vector<IPC_ThreadMap*> m_vecStopping;
  // Wakes those that wait for a start or a stop to end.
  std::condition_variable_any m_Changed;

  IPC_ThreadEnviroment(const IPC_ThreadEnviroment&) = delete;
  void operator=(const IPC_ThreadEnviroment&) = delete;
};

#endif  // IPC_THREADENVIROMENT_H_
