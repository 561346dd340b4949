#ifndef IPC_OUTPUTWAIT_H_
#define IPC_OUTPUTWAIT_H_

#include <atomic>

#include "base/bind.h"
#include "base/ref_counted.h"
#include "base/time.h"
#include "base/waitable_event.h"

// Waits on the calling thread until the channel ends handed to Add have
// written what was sent to them before, for a bounded time. A host that is
// shut down waits so for its channels before it closes them.
class IPC_OutputWait {
 public:
  // How long a host that is shut down waits for its channels' output.
  static const int64_t kShutDownLimitMs = 1000;

  IPC_OutputWait() : m_pState(new State) {}

  // |end| is a channel end with NotifyWhenWritten.
  template <class End>
  void Add(End* end) {
    m_pState->Expect();
    if (!end->NotifyWhenWritten(base::Bind(&State::Arrive, m_pState))) m_pState->Arrive();
  }

  // True when every end had written in time.
  bool Wait(base::TimeDelta limit) {
    m_pState->Arrive();
    return m_pState->m_Done.TimedWait(limit);
  }
  bool WaitForShutDown() { return Wait(base::TimeDelta::FromMilliseconds(kShutDownLimitMs)); }

 private:
  struct State : public base::RefCountedThreadSafe<State> {
    State() : m_iPending(1), m_Done(true, false) {}
    void Expect() { m_iPending.fetch_add(1, std::memory_order_relaxed); }
    void Arrive() {
      if (m_iPending.fetch_sub(1, std::memory_order_acq_rel) == 1) m_Done.Signal();
    }
    std::atomic<int> m_iPending;
    base::WaitableEvent m_Done;
  };

  scoped_refptr<State> m_pState;
};

#endif  // IPC_OUTPUTWAIT_H_
