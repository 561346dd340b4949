#include "IPC_Thread.h"

#include <mutex>
#include <shared_mutex>

#include "IPC_ThreadGlobals.h"
#include "base/message_loop.h"
#include "base/thread_restrictions.h"

namespace {

bool IsValidId(int thread_id) {
  return thread_id >= 0 && thread_id < IPC_THREAD_COUNT;
}

// Lifts the per-thread singleton restriction while the thread table is read.
class ScopedSingletonAllowed {
 public:
  ScopedSingletonAllowed() : m_bPrevious(base::ThreadRestrictions::SetSingletonAllowed(true)) {}
  ~ScopedSingletonAllowed() { base::ThreadRestrictions::SetSingletonAllowed(m_bPrevious); }

 private:
  bool m_bPrevious;
};

}  // namespace

const char* IPC_Thread::DefaultName(int thread_id) {
  switch (thread_id) {
    case THREAD_MAIN:
      return "MainThread";
    case THREAD_IO:
      return "IOThread";
    case THREAD_EVENT:
      return "EventThread";
  }
  return nullptr;
}

IPC_Thread::IPC_Thread(int thread_id, const char* name)
    : base::Thread(name ? name : (DefaultName(thread_id) ? DefaultName(thread_id) : "")),
      m_iThreadId(thread_id) {
  if (!IsValidId(thread_id))
    return;
  IPC_ThreadGlobals::Slot& slot = IPC_ThreadGlobals::Get()->threads[thread_id];
  std::unique_lock<std::shared_mutex> hold(slot.lock);
  slot.thread = this;
}

IPC_Thread::~IPC_Thread() {
  // Runs the due tasks, then ends the thread and waits for it.
  Stop();
  if (!IsValidId(m_iThreadId))
    return;
  IPC_ThreadGlobals::Slot& slot = IPC_ThreadGlobals::Get()->threads[m_iThreadId];
  std::unique_lock<std::shared_mutex> hold(slot.lock);
  if (slot.thread == this)
    slot.thread = nullptr;
}

bool IPC_Thread::IsOnThread(int thread_id) {
  int current = -1;
  return IsValidId(thread_id) && FindCurrentThread(&current) && current == thread_id;
}

bool IPC_Thread::FindCurrentThread(int* thread_id) {
  if (!IPC_ThreadGlobals::Exists() || !thread_id)
    return false;
  base::MessageLoop* current = base::MessageLoop::current();
  if (!current)
    return false;
  ScopedSingletonAllowed allow;
  IPC_ThreadGlobals* globals = IPC_ThreadGlobals::Get();
  for (int id = 0; id < IPC_THREAD_COUNT; ++id) {
    IPC_ThreadGlobals::Slot& slot = globals->threads[id];
    std::shared_lock<std::shared_mutex> hold(slot.lock);
    if (slot.thread && slot.thread->message_loop() == current) {
      *thread_id = id;
      return true;
    }
  }
  return false;
}

bool IPC_Thread::PostTaskHelper(int thread_id, const tracked_objects::Location& from_here,
                                base::Closure task, base::TimeDelta delay,
                                bool nestable) {
  if (!IsValidId(thread_id))
    return false;
  // The slot is read under its lock; the post goes outside it, through the
  // loop's proxy, which refuses it once the loop has stopped. A refused task
  // is destroyed as this returns, where no lock is held.
  scoped_refptr<base::MessageLoopProxy> proxy;
  {
    IPC_ThreadGlobals::Slot& slot = IPC_ThreadGlobals::Get()->threads[thread_id];
    std::shared_lock<std::shared_mutex> hold(slot.lock);
    if (slot.thread) proxy = slot.thread->message_loop_proxy();
  }
  if (!proxy)
    return false;
  return nestable ? proxy->PostDelayedTask(from_here, std::move(task), delay)
                  : proxy->PostNonNestableDelayedTask(from_here, std::move(task), delay);
}
