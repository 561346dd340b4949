/*
 * Keeps the start and stop state of the module's three threads in a few records under one lock,
 * and starts or joins the threads themselves with no lock held. Init and Stop each first mark
 * their work in the records (m_bStarting, or a table moved to m_vecStopping). They then do that
 * work unlocked, record the outcome and wake every waiter on m_Changed. BeginConnect and
 * EndConnect bracket a connect in m_iConnects, which StopIfIdle reads. The posts forward to
 * IPC_Thread's static helper and need no object.
 */
#include "IPC_ThreadEnviroment.h"

#include <algorithm>
#include <memory>

#include "IPC_Thread.h"
#include "IPC_ThreadMap.h"
#include "base/bind.h"
#include "base/platform_thread.h"

// m_pThreadMap stays null until an Init succeeds, and becomes null again when a stop takes the
// table out.
IPC_ThreadEnviroment::IPC_ThreadEnviroment()
    : m_bStarted(false), m_pThreadMap(nullptr), m_bStarting(false), m_iConnects(0) {}

IPC_ThreadEnviroment::~IPC_ThreadEnviroment() {
  // Goes through the full stop path, so a destructor that runs on a module thread leaves the
  // threads running.
  Stop();
}

bool IPC_ThreadEnviroment::Init() {
  {
    base::AutoLock hold(m_Lock);
    // A second Init waits for a start already under way and then sees its outcome, so two starts
    // never overlap.
    m_Changed.wait(m_Lock, [this] { return !m_bStarting; });
    if (m_bStarted) return true;
    m_bStarting = true;
  }
  // Each start returns once its thread runs its loop; no lock is held
  // meanwhile.
  std::unique_ptr<IPC_ThreadMap> map(new IPC_ThreadMap);
  // StartThread gives -1 only for an id it has no thread options for; 1 cannot occur here because
  // the table is new.
  const int main_rc = map->StartThread(THREAD_MAIN);
  const int event_rc = map->StartThread(THREAD_EVENT);
  const int io_rc = map->StartThread(THREAD_IO);
  const bool started = main_rc != -1 && event_rc != -1 && io_rc != -1;
  {
    base::AutoLock hold(m_Lock);
    m_bStarting = false;
    if (started) {
      // Ownership of the table passes to the record only when all three starts succeeded.
      m_pThreadMap = map.release();
      m_bStarted = true;
    }
  }
  // Notified after the lock is released; waiters in Init and Stop recheck m_bStarting themselves.
  m_Changed.notify_all();
  // A table that did not start whole is stopped here, outside the lock.
  return started;
}

bool IPC_ThreadEnviroment::Stop() { return Stop(nullptr); }

bool IPC_ThreadEnviroment::StopIfIdle(const std::function<bool()>& idle) { return Stop(&idle); }

bool IPC_ThreadEnviroment::Stop(const std::function<bool()>* idle) {
  IPC_ThreadMap* map = nullptr;
  {
    base::AutoLock hold(m_Lock);
    // A task on a module thread (a callback that shuts the last host down)
    // would wait for its own thread: the threads run on instead.
    if (OnModuleThreadLocked()) return true;
    // Waiting out a start means a stop never takes a half-built table, and m_bStarted is settled
    // when read.
    m_Changed.wait(m_Lock, [this] { return !m_bStarting; });
    // |idle| runs with m_Lock held, so it must not call a method of this object that takes the
    // lock.
    if (idle && (m_iConnects > 0 || !(*idle)())) return true;
    if (!m_bStarted) {
      // Another caller's stop may still wait for the threads.
      m_Changed.wait(m_Lock, [this] { return m_vecStopping.empty(); });
      return true;
    }
    // Moving the table from m_pThreadMap to m_vecStopping lets a concurrent Init build a new
    // table, while OnModuleThreadLocked still recognises the old threads.
    m_bStarted = false;
    map = m_pThreadMap;
    m_pThreadMap = nullptr;
    m_vecStopping.push_back(map);
  }
  // Outside the lock: a task still running on a stopping thread may call
  // Init (a new start then begins) or Stop (which does nothing there).
  map->StopThread(THREAD_EVENT);
  map->StopThread(THREAD_MAIN);
  map->StopThread(THREAD_IO);
  // Drops any entry that the three calls above left in the table.
  map->StopAll();
  {
    base::AutoLock hold(m_Lock);
    // This call added |map| itself, so find always hits it.
    m_vecStopping.erase(std::find(m_vecStopping.begin(), m_vecStopping.end(), map));
  }
  // Wakes stops that wait for m_vecStopping to empty.
  m_Changed.notify_all();
  delete map;
  return true;
}

bool IPC_ThreadEnviroment::BeginConnect() {
  {
    base::AutoLock hold(m_Lock);
    // Counted before Init, so a StopIfIdle that runs right after Init sees the hold and leaves the
    // threads running.
    ++m_iConnects;
  }
  if (Init()) return true;
  // Undoes the count when the threads could not start, so the caller must not call EndConnect.
  EndConnect();
  return false;
}

void IPC_ThreadEnviroment::EndConnect() {
  base::AutoLock hold(m_Lock);
  --m_iConnects;
}

bool IPC_ThreadEnviroment::OnModuleThreadLocked() {
  const base::PlatformThreadId self = base::PlatformThread::CurrentId();
  // Compares platform thread ids, so a module thread is recognised whether its table is current or
  // still being stopped.
  if (m_pThreadMap && m_pThreadMap->Started(self)) return true;
  for (IPC_ThreadMap* map : m_vecStopping)
    if (map->Started(self)) return true;
  return false;
}

bool IPC_ThreadEnviroment::IsOnThread(int thread_id) {
  return IPC_Thread::IsOnThread(thread_id);
}

bool IPC_ThreadEnviroment::PostTask(int thread_id, const tracked_objects::Location& from_here,
                                    base::Closure task) {
  return IPC_Thread::PostTaskHelper(thread_id, from_here, std::move(task), base::TimeDelta(), true);
}

bool IPC_ThreadEnviroment::PostDelayedTask(int thread_id,
                                           const tracked_objects::Location& from_here,
                                           base::Closure task, base::TimeDelta delay) {
  return IPC_Thread::PostTaskHelper(thread_id, from_here, std::move(task), delay, true);
}

bool IPC_ThreadEnviroment::PostDelayedTask(int thread_id,
                                           const tracked_objects::Location& from_here,
                                           base::Closure task, int64 delay_ms) {
  // Milliseconds become microseconds: 250 ms gives 250000.
  return IPC_Thread::PostTaskHelper(thread_id, from_here, std::move(task),
                                    base::TimeDelta::FromMicroseconds(delay_ms * 1000), true);
}

bool IPC_ThreadEnviroment::PostNonNestableDelayedTask(int thread_id,
                                                      const tracked_objects::Location& from_here,
                                                      base::Closure task,
                                                      base::TimeDelta delay) {
  return IPC_Thread::PostTaskHelper(thread_id, from_here, std::move(task), delay, false);
}

bool IPC_ThreadEnviroment::PostNonNestableDelayedTask(int thread_id,
                                                      const tracked_objects::Location& from_here,
                                                      base::Closure task,
                                                      int64 delay_ms) {
  return IPC_Thread::PostTaskHelper(thread_id, from_here, std::move(task),
                                    base::TimeDelta::FromMicroseconds(delay_ms * 1000), false);
}

bool IPC_ThreadEnviroment::PostTaskAndWait(int thread_id,
                                           const tracked_objects::Location& from_here,
                                           const base::Closure& task, int64 timeout_ms) {
  return PostTaskAndWait(thread_id, from_here, task, timeout_ms,
                         scoped_refptr<IPC_ThreadTaskRecord>(new IPC_ThreadTaskRecord));
}

bool IPC_ThreadEnviroment::PostTaskAndWait(int thread_id,
                                           const tracked_objects::Location& from_here,
                                           const base::Closure& task, int64 timeout_ms,
                                           const scoped_refptr<IPC_ThreadTaskRecord>& record) {
  // A null record gives false without posting anything.
  if (!record.get())
    return false;
  // The task holds the record, not the environment: a task that outlives the
  // wait must not keep the environment (and with it the threads) alive.
  if (!PostTask(thread_id, from_here, base::Bind(&IPC_ThreadEnviroment::RunTaskAndSignal, task, record)))
    return false;
  // A negative timeout waits, with no limit, until the task has run.
  if (timeout_ms < 0) {
    record->Event().Wait();
    return true;
  }
  // True only when the task signalled in time; a later signal still reaches the record, which the
  // bound task keeps alive.
  return record->Event().TimedWait(base::TimeDelta::FromMicroseconds(timeout_ms * 1000));
}

void IPC_ThreadEnviroment::RunTaskAndSignal(const base::Closure& task,
                                            const scoped_refptr<IPC_ThreadTaskRecord>& record) {
  task.Run();
  // Signalled after the task returns, so a waiter that wakes sees all of the task's effects,
  // including a filled IPC_ThreadTaskResult.
  record->Event().Signal();
}
