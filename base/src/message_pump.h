#ifndef BASE_SRC_MESSAGE_PUMP_H_
#define BASE_SRC_MESSAGE_PUMP_H_

#include <atomic>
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
  // A loop that runs out of work keeps looking for more for a while before
  // it sleeps, when its work has lately come back soon: a post taken that way
  // costs no wake-up, which for a sleeping thread costs several times the
  // post itself. A loop whose work comes seldom sleeps at once, and a
  // spinning thread yields between looks, so spinning costs little where it
  // does not pay.
  class IdleSpin {
   public:
    static constexpr int64 kSpinMicroseconds = 200;
    // Work that came back within this after the loop ran out makes it spin.
    static constexpr int64 kSoonMicroseconds = 1000;

    // Starts an idle period. Calls |ready| until it gives true (then true) or
    // the spin or |deadline| ends (then false); without recent work soon
    // after going idle, gives false at once.
    template <typename Ready>
    bool Spin(TimeTicks deadline, Ready ready);
    // Ends the idle period.
    void Done() { last_idle_ = TimeTicks::Now() - idle_start_; }

   private:
    TimeTicks idle_start_;
    TimeDelta last_idle_;
  };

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
  // A post sets |work_scheduled_| and then looks at |sleeping_|; the loop
  // sets |sleeping_| and then looks at |work_scheduled_|. One of them sees
  // the other, so no post is missed and the lock is taken only to sleep.
  std::atomic<bool> work_scheduled_;
  std::atomic<bool> sleeping_;
  IdleSpin spin_;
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

  // Waits up to |timeout_ms| (0: not at all, -1: without limit) for ready
  // descriptors and dispatches them; true when one was dispatched.
  bool Poll(int timeout_ms);

  int epoll_fd_;
  int wake_fd_;
  // As in MessagePumpDefault: the eventfd is written only for a sleeping loop.
  std::atomic<bool> work_scheduled_;
  std::atomic<bool> sleeping_;
  IdleSpin spin_;
  std::unordered_map<int, Watchers> watches_;
};

}  // namespace internal
}  // namespace base

#endif  // BASE_SRC_MESSAGE_PUMP_H_
