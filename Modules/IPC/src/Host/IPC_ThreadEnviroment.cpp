#include "IPC_ThreadEnviroment.h"

#include "IPC_Thread.h"
#include "IPC_ThreadMap.h"
#include "base/bind.h"

IPC_ThreadEnviroment::IPC_ThreadEnviroment() : m_bStarted(false), m_pThreadMap(nullptr) {}

IPC_ThreadEnviroment::~IPC_ThreadEnviroment() {
  Stop();
}

bool IPC_ThreadEnviroment::Init() {
  base::AutoLock hold(m_Lock);
  if (!m_bStarted) {
    m_pThreadMap = new IPC_ThreadMap;
    const int main_rc = m_pThreadMap->StartThread(THREAD_MAIN);
    const int event_rc = m_pThreadMap->StartThread(THREAD_EVENT);
    const int io_rc = m_pThreadMap->StartThread(THREAD_IO);
    if (main_rc != -1 && event_rc != -1 && io_rc != -1)
      m_bStarted = true;
  }
  return m_bStarted;
}

bool IPC_ThreadEnviroment::Stop() {
  base::AutoLock hold(m_Lock);
  if (m_bStarted) {
    m_bStarted = false;
    m_pThreadMap->StopThread(THREAD_EVENT);
    m_pThreadMap->StopThread(THREAD_MAIN);
    m_pThreadMap->StopThread(THREAD_IO);
    m_pThreadMap->StopAll();
    delete m_pThreadMap;
    m_pThreadMap = nullptr;
  }
  return true;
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
  if (!record.get())
    return false;
  // The task holds the record, not the environment: a task that outlives the
  // wait must not keep the environment (and with it the threads) alive.
  if (!PostTask(thread_id, from_here, base::Bind(&IPC_ThreadEnviroment::RunTaskAndSignal, task, record)))
    return false;
  if (timeout_ms < 0) {
    record->Event().Wait();
    return true;
  }
  return record->Event().TimedWait(base::TimeDelta::FromMicroseconds(timeout_ms * 1000));
}

void IPC_ThreadEnviroment::RunTaskAndSignal(const base::Closure& task,
                                            const scoped_refptr<IPC_ThreadTaskRecord>& record) {
  task.Run();
  record->Event().Signal();
}
