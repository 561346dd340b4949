#include "IPC_ThreadMap.h"

#include "base/message_loop.h"

IPC_ThreadMap::IPC_ThreadMap() {}

IPC_ThreadMap::~IPC_ThreadMap() {
  StopAll();
}

int IPC_ThreadMap::StartThread(int thread_id) {
  {
    base::AutoLock hold(m_lock);
    if (m_mapThreads.find(thread_id) != m_mapThreads.end())
      return 1;
  }
  base::Thread::Options options;
  switch (thread_id) {
    case THREAD_MAIN:
    case THREAD_EVENT:
      options = base::Thread::Options(base::MessageLoop::TYPE_DEFAULT, 0);
      break;
    case THREAD_IO:
      options = base::Thread::Options(base::MessageLoop::TYPE_IO, 0);
      break;
    default:
      return -1;
  }
  // Passing messages on is background work: a module thread's wake-ups do
  // not preempt other threads, and cost fewer context switches for it.
  options.background = true;
  scoped_refptr<IPC_Thread> thread(new IPC_Thread(thread_id, nullptr));
  // A thread that fails to start has no loop; posts to it then fail.
  thread->StartWithOptions(options);
  base::AutoLock hold(m_lock);
  m_mapThreads[thread_id] = thread;
  if (thread->thread_id()) m_vecStarted.push_back(thread->thread_id());
  return 0;
}

int IPC_ThreadMap::StopThread(int thread_id) {
  scoped_refptr<IPC_Thread> thread;
  {
    base::AutoLock hold(m_lock);
    std::map<int, scoped_refptr<IPC_Thread> >::iterator it = m_mapThreads.find(thread_id);
    if (it == m_mapThreads.end()) return 0;
    thread.swap(it->second);
    m_mapThreads.erase(it);
  }
  // The table held the only reference: dropping it here, outside the lock,
  // stops and joins the thread.
  thread = nullptr;
  return 0;
}

int IPC_ThreadMap::StopAll() {
  std::map<int, scoped_refptr<IPC_Thread> > threads;
  {
    base::AutoLock hold(m_lock);
    threads.swap(m_mapThreads);
  }
  while (!threads.empty()) threads.erase(threads.begin());
  return 0;
}

bool IPC_ThreadMap::Started(base::PlatformThreadId thread) {
  base::AutoLock hold(m_lock);
  for (base::PlatformThreadId started : m_vecStarted)
    if (started == thread) return true;
  return false;
}
