/*
 * Binds one module thread id to the environment's static posts, so a holder such as the channel
 * kit can post to that thread without a module object. Every method passes its arguments through
 * unchanged and returns the environment's result, which is false once the thread has no running
 * loop.
 */
#include "IPC_ThreadMsgLoopProxy.h"

#include "IPC_ThreadEnviroment.h"

IPC_ThreadMsgLoopProxy::IPC_ThreadMsgLoopProxy(int thread_id) : m_iThreadId(thread_id) {}

IPC_ThreadMsgLoopProxy::~IPC_ThreadMsgLoopProxy() {}

bool IPC_ThreadMsgLoopProxy::PostDelayedTask(const tracked_objects::Location& from_here,
                                             base::Closure task, base::TimeDelta delay) {
  return IPC_ThreadEnviroment::PostDelayedTask(m_iThreadId, from_here, std::move(task), delay);
}

// The millisecond overload; the environment converts the delay to microseconds.
bool IPC_ThreadMsgLoopProxy::PostDelayedTask(const tracked_objects::Location& from_here,
                                             base::Closure task, int64 delay_ms) {
  return IPC_ThreadEnviroment::PostDelayedTask(m_iThreadId, from_here, std::move(task), delay_ms);
}

// True only on the thread that runs this id's loop, as IPC_Thread::IsOnThread decides.
bool IPC_ThreadMsgLoopProxy::RunsTasksOnCurrentThread() const {
  return IPC_ThreadEnviroment::IsOnThread(m_iThreadId);
}

bool IPC_ThreadMsgLoopProxy::PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                                        base::Closure task,
                                                        base::TimeDelta delay) {
  return IPC_ThreadEnviroment::PostNonNestableDelayedTask(m_iThreadId, from_here, std::move(task),
                                                          delay);
}

bool IPC_ThreadMsgLoopProxy::PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                                        base::Closure task,
                                                        int64 delay_ms) {
  // The same non-nestable post, with the delay given in milliseconds.
  return IPC_ThreadEnviroment::PostNonNestableDelayedTask(m_iThreadId, from_here, std::move(task),
                                                          delay_ms);
}
