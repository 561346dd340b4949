#ifndef IPC_THREADMSGLOOPPROXY_H_
#define IPC_THREADMSGLOOPPROXY_H_

#include "base/message_loop_proxy.h"

// A task runner for one module thread, handed to the channel kit (the
// channels get one for THREAD_IO). It forwards to the thread environment's
// static posts, so it needs no module object; once its thread is stopped,
// every post through it returns false.
class IPC_ThreadMsgLoopProxy : public base::MessageLoopProxy {
 public:
  explicit IPC_ThreadMsgLoopProxy(int thread_id);

  bool PostDelayedTask(const tracked_objects::Location& from_here, base::Closure task,
                       base::TimeDelta delay) override;
  bool PostDelayedTask(const tracked_objects::Location& from_here, base::Closure task,
                       int64 delay_ms) override;
  bool RunsTasksOnCurrentThread() const override;
  bool PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                  base::Closure task, base::TimeDelta delay) override;
  bool PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                  base::Closure task, int64 delay_ms) override;

  int GetThreadId() const { return m_iThreadId; }

 protected:
  ~IPC_ThreadMsgLoopProxy() override;

 private:
  int m_iThreadId;
};

#endif  // IPC_THREADMSGLOOPPROXY_H_
