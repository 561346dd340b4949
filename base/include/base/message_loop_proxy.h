#ifndef BASE_MESSAGE_LOOP_PROXY_H_
#define BASE_MESSAGE_LOOP_PROXY_H_

#include "base/basictypes.h"
#include "base/callback.h"
#include "base/location.h"
#include "base/ref_counted.h"
#include "base/time.h"

namespace base {

class MessageLoopProxy;

// Routes the last release of a proxy through its OnDestruct().
struct MessageLoopProxyTraits {
  static void Destruct(const MessageLoopProxy* proxy);
};

// A task runner for one thread, reference counted and usable from any thread.
// Every post returns whether the task was queued; a refused task is destroyed.
class MessageLoopProxy : public RefCountedThreadSafe<MessageLoopProxy, MessageLoopProxyTraits> {
 public:
  virtual bool PostDelayedTask(const tracked_objects::Location& from_here, Closure task,
                               TimeDelta delay) = 0;
  virtual bool PostDelayedTask(const tracked_objects::Location& from_here, Closure task,
                               int64 delay_ms) = 0;
  // True when the calling thread is the one that runs this proxy's tasks.
  virtual bool RunsTasksOnCurrentThread() const = 0;

 protected:
  friend struct MessageLoopProxyTraits;
  MessageLoopProxy();
  virtual ~MessageLoopProxy();

 public:
  // Called when the last reference goes; deletes the proxy.
  virtual void OnDestruct() const;

  virtual bool PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                          Closure task, TimeDelta delay) = 0;
  virtual bool PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                          Closure task, int64 delay_ms) = 0;

  bool PostTask(const tracked_objects::Location& from_here, Closure task) {
    return PostDelayedTask(from_here, std::move(task), TimeDelta());
  }
  bool PostNonNestableTask(const tracked_objects::Location& from_here, Closure task) {
    return PostNonNestableDelayedTask(from_here, std::move(task), TimeDelta());
  }

  // Deletes |object| on the proxy's thread; when the task cannot be queued or
  // never runs, the object is deleted where the task is destroyed.
  template <class T>
  bool DeleteSoon(const tracked_objects::Location& from_here, const T* object);

  // The proxy of the calling thread's message loop, or null when it has none.
  static scoped_refptr<MessageLoopProxy> current();

 private:
  DISALLOW_COPY_AND_ASSIGN(MessageLoopProxy);
};

namespace internal {

template <class T>
class ProxyDeleteSoonState : public RunnableState<void()> {
 public:
  explicit ProxyDeleteSoonState(const T* object) : object_(object) {}
  ~ProxyDeleteSoonState() override { delete object_; }
  void Run() override {}

 private:
  const T* object_;
};

}  // namespace internal

template <class T>
bool MessageLoopProxy::DeleteSoon(const tracked_objects::Location& from_here, const T* object) {
  return PostNonNestableTask(from_here, Closure(new internal::ProxyDeleteSoonState<T>(object)));
}

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_PROXY_H_
