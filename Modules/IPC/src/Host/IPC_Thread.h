#ifndef IPC_THREAD_H_
#define IPC_THREAD_H_

#include "IPC_ThreadId.h"
#include "base/callback.h"
#include "base/location.h"
#include "base/ref_counted.h"
#include "base/thread.h"
#include "base/time.h"

// One module thread with its message loop. It is entered in IPC_ThreadGlobals
// from construction to destruction; destroying it stops the thread after its
// due tasks have run.
class IPC_Thread : public base::Thread, public base::RefCountedThreadSafe<IPC_Thread> {
 public:
  // A null |name| takes the thread's name from its id ("MainThread",
  // "IOThread", "EventThread").
  IPC_Thread(int thread_id, const char* name);

  int GetThreadId() const { return m_iThreadId; }

  // True when the calling thread runs the loop of module thread |thread_id|.
  static bool IsOnThread(int thread_id);
  // Writes the id of the module thread that the caller runs on; false when it
  // is none (or |thread_id| is null).
  static bool FindCurrentThread(int* thread_id);
  // Queues |task| on module thread |thread_id| after |delay|. False, with the
  // task discarded, when that thread has no running loop.
  static bool PostTaskHelper(int thread_id, const tracked_objects::Location& from_here,
                             base::Closure task, base::TimeDelta delay, bool nestable);

  // The default name of a thread id, or null for an unknown id.
  static const char* DefaultName(int thread_id);

 protected:
  ~IPC_Thread() override;

 private:
  friend class base::RefCountedThreadSafe<IPC_Thread>;

  int m_iThreadId;
};

#endif  // IPC_THREAD_H_
