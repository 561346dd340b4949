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
  return 0;
}

int IPC_ThreadMap::StopThread(int thread_id) {
  base::AutoLock hold(m_lock);
  // The map holds the only reference: erasing it stops and joins the thread.
  m_mapThreads.erase(thread_id);
  return 0;
}

int IPC_ThreadMap::StopAll() {
  base::AutoLock hold(m_lock);
  while (!m_mapThreads.empty())
    m_mapThreads.erase(m_mapThreads.begin());
  return 0;
}
