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
  slot.generation.fetch_add(1, std::memory_order_release);
}

IPC_Thread::~IPC_Thread() {
  // Runs the due tasks, then ends the thread and waits for it.
  Stop();
  if (!IsValidId(m_iThreadId))
    return;
  IPC_ThreadGlobals::Slot& slot = IPC_ThreadGlobals::Get()->threads[m_iThreadId];
  std::unique_lock<std::shared_mutex> hold(slot.lock);
  if (slot.thread == this) {
    slot.thread = nullptr;
    slot.generation.fetch_add(1, std::memory_order_release);
  }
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
  // This thread's reference to the target's loop proxy, with the slot's
  // generation it was taken at (see IPC_ThreadGlobals).
  struct CachedProxy {
    uint64_t generation = 0;
    scoped_refptr<base::MessageLoopProxy> proxy;
  };
  thread_local CachedProxy t_cached[IPC_THREAD_COUNT];
  CachedProxy& cached = t_cached[thread_id];
  IPC_ThreadGlobals::Slot& slot = IPC_ThreadGlobals::Get()->threads[thread_id];
  if (!cached.proxy || cached.generation != slot.generation.load(std::memory_order_acquire)) {
    scoped_refptr<base::MessageLoopProxy> proxy;
    uint64_t generation;
    {
      std::shared_lock<std::shared_mutex> hold(slot.lock);
      if (slot.thread) proxy = slot.thread->message_loop_proxy();
      generation = slot.generation.load(std::memory_order_relaxed);
    }
    // A thread that has no loop (yet, or any more) is not kept.
    if (!proxy)
      return false;
    cached.proxy.swap(proxy);
    cached.generation = generation;
    // The proxy of the thread that left the slot goes here, outside the lock.
  }
  // The proxy refuses the task once its loop has stopped; a refused task is
  // destroyed when the call returns, after the last use of the proxy here
  // (its destruction may post again, and change this cache).
  base::MessageLoopProxy* proxy = cached.proxy.get();
  return nestable ? proxy->PostDelayedTask(from_here, std::move(task), delay)
                  : proxy->PostNonNestableDelayedTask(from_here, std::move(task), delay);
}
