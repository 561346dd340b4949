#ifndef BASE_SRC_MESSAGE_PUMP_H_
#define BASE_SRC_MESSAGE_PUMP_H_

#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/message_loop.h"
#include "base/time.h"

namespace base {
namespace internal {

// How a message loop sleeps and is woken.
class MessagePump {
 public:
  virtual ~MessagePump() {}

  // Any thread: wakes the loop, or makes its next wait return at once.
  virtual void ScheduleWork() = 0;

  // Loop thread. With |block|, sleeps until ScheduleWork(), |deadline| (null:
  // none) or, for an IO pump, ready descriptors. Without, only dispatches
  // descriptors that are ready now. Ready descriptors are dispatched to their
  // watchers before it returns.
  virtual void Wait(bool block, TimeTicks deadline) = 0;

 protected:
  typedef MessageLoopForIO::FileDescriptorWatcher Controller;
  static int& fd_of(Controller* c) { return c->fd_; }
  static int& mode_of(Controller* c) { return c->mode_; }
  static bool& persistent_of(Controller* c) { return c->persistent_; }
  static MessageLoopForIO::Watcher*& watcher_of(Controller* c) { return c->watcher_; }
  static MessageLoopForIO*& loop_of(Controller* c) { return c->loop_; }
  static bool*& was_destroyed_of(Controller* c) { return c->was_destroyed_; }
};

// Condition-variable pump for default loops.
class MessagePumpDefault : public MessagePump {
 public:
  MessagePumpDefault();
  void ScheduleWork() override;
  void Wait(bool block, TimeTicks deadline) override;

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool work_scheduled_;
  bool sleeping_;
};

// epoll pump for IO loops; other threads wake it through an eventfd.
class MessagePumpEpoll : public MessagePump {
 public:
  MessagePumpEpoll();
  ~MessagePumpEpoll() override;
  void ScheduleWork() override;
  void Wait(bool block, TimeTicks deadline) override;

  bool Watch(MessageLoopForIO* loop, int fd, bool persistent, int mode, Controller* controller,
             MessageLoopForIO::Watcher* delegate);
  bool StopWatching(Controller* controller);

 private:
  // Every controller that watches one descriptor (a reader and a writer may
  // watch the same one).
  typedef std::vector<Controller*> Watchers;

  bool UpdateInterest(int fd, const Watchers& watchers, bool existed);
  bool IsWatching(int fd, Controller* controller) const;
  void Dispatch(int fd, uint32_t events);

  int epoll_fd_;
  int wake_fd_;
  std::unordered_map<int, Watchers> watches_;
};

}  // namespace internal
}  // namespace base

#endif  // BASE_SRC_MESSAGE_PUMP_H_
