#ifndef IPC_THREADTASKRECORD_H_
#define IPC_THREADTASKRECORD_H_

#include "base/lock.h"
#include "base/ref_counted.h"
#include "base/waitable_event.h"

// The completion record of a posted task that its poster waits for. Both the
// waiting caller and the task hold a reference, so a task that finishes after
// the caller has stopped waiting signals a record that is still alive.
class IPC_ThreadTaskRecord : public base::RefCountedThreadSafe<IPC_ThreadTaskRecord> {
 public:
  IPC_ThreadTaskRecord() : m_Event(true, false) {}

  // Manual reset, initially not signalled.
  base::WaitableEvent& Event() { return m_Event; }

 protected:
  friend class base::RefCountedThreadSafe<IPC_ThreadTaskRecord>;
  virtual ~IPC_ThreadTaskRecord() {}

 private:
  base::WaitableEvent m_Event;
};

// A completion record with a result slot that the task fills for the caller.
// The slot is guarded: the task may write it after the caller gave up waiting.
template <typename T>
class IPC_ThreadTaskResult : public IPC_ThreadTaskRecord {
 public:
  explicit IPC_ThreadTaskResult(const T& initial = T()) : m_Result(initial) {}

  void SetResult(const T& value) {
    base::AutoLock hold(m_Lock);
    m_Result = value;
  }
  T GetResult() {
    base::AutoLock hold(m_Lock);
    return m_Result;
  }

 protected:
  ~IPC_ThreadTaskResult() override {}

 private:
  base::Lock m_Lock;
  T m_Result;
};

#endif  // IPC_THREADTASKRECORD_H_
