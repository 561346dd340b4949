#ifndef BASE_SRC_MESSAGE_PUMP_H_
#define BASE_SRC_MESSAGE_PUMP_H_

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/message_loop.h"
#include "base/time.h"
#include "incoming_task_queue.h"

namespace base {
namespace internal {

// Whether a loop that has run out of work keeps looking for more for a while
// before it sleeps. Waking a sleeping thread costs the poster a system call
// and the woken thread a trip through the scheduler, which across processors
// takes longer than most tasks here; a thread that is still looking when the
// next post comes takes it at no such cost. Looking costs processor time, so
// it is done only where it has lately paid:
// - every idle period is noted as short (new work came within kShortIdle,
//   whether the loop looked or slept) or long. A loop starts looking when at
//   least kShortNeeded of its last kWindow idle periods were short, and goes
//   on while at least kShortToStay of its last 32 were: one slow exchange, or
//   one thread that overslept and so made the next idle period of every
//   other thread long, does not put the exchange to sleep. It looks for at
//   most kSpinLimit, and half as long after each look that found nothing in
//   the second or later long idle period in a row (down to kMinSpin):
//   traffic that turns from back to back to paced would otherwise cost
//   every loop a whole kSpinLimit per idle period for the dozen periods it
//   takes to stop. Back-to-back exchanges are passed on without sleeping;
//   paced traffic (a message every millisecond, or every 200 us) has long
//   idle periods and never spins. kShortIdle is below half of 200 us, so a
//   loop that sees two idle periods per exchange (an IO thread that writes a
//   request and then waits for the reply) does not spin at 5 kHz either.
// - A loop only learns that looking pays by looking: where the threads of an
//   exchange sleep, its idle periods last as long as the wake-ups of all the
//   others. So a loop whose idle periods have lately been dense (at least
//   kShortNeeded of the last kWindow within kDense) also looks in the first
//   kTryLength of every kTryEvery of the monotonic clock. Every process reads
//   that clock alike, so the two ends of an exchange try at the same time,
//   and each sees the other answer without sleeping; where that makes the
//   idle periods short, the looking goes on.
// - At most Shared::cap() loops of the process look at once: none on two
//   processors or fewer, where a looking thread holds a processor that the
//   thread with the work may need.
// - A looking thread yields the processor every few microseconds, so a
//   thread that waits for it runs.
class IdleSpin {
 public:
  static constexpr int64_t kShortIdle = 90;   // us
  static constexpr int64_t kSpinLimit = 200;  // us
  static constexpr int kWindow = 8;
  static constexpr int kShortNeeded = 5;
  static constexpr uint32_t kWindowMask = (1u << kWindow) - 1;
  static constexpr int kShortToStay = 20;
  static constexpr int64_t kMinSpin = 25;  // us
  static constexpr int64_t kDense = 300;        // us
  static constexpr int64_t kTryEvery = 100000;  // us
  static constexpr int64_t kTryLength = 1000;   // us

  // What the loops of one process share.
  class Shared {
   public:
    // |cpus|: the processors the process may run on (0: ask the system, and
    // again every second, as the process may be moved).
    explicit Shared(int cpus = 0);
    static Shared& Process();

    int cap() const { return cap_.load(std::memory_order_relaxed); }
    // A place among the looking threads at |now| (us); false when the cap is
    // reached.
    bool TakeSlot(int64_t now);
    void ReleaseSlot() { spinning_.fetch_sub(1, std::memory_order_relaxed); }

   private:
    void SetCpus(int cpus);
    std::atomic<int> cap_{0};
    std::atomic<int> spinning_{0};
    std::atomic<int64_t> cpus_read_at_{0};
    const bool ask_system_;
  };

  explicit IdleSpin(Shared* shared = &Shared::Process()) : shared_(shared) {}

  // An idle period starts at |now| (us on the monotonic clock): how long to
  // look for work before sleeping; 0: sleep at once.
  int64_t Plan(int64_t now);
  // The idle period that Plan started ended at |now|.
  void Done(int64_t now);
  // The next idle period is expected to be short whatever came before.
  void ExpectSoon() { expect_soon_ = true; }
  bool spinning_pays() const { return spinning_; }
  bool dense() const { return __builtin_popcount(dense_ & kWindowMask) >= kShortNeeded; }
  Shared* shared() const { return shared_; }

 private:
  Shared* const shared_;
  int64_t idle_start_ = 0;
  // The last 32 idle periods, newest in bit 0: 1 short, 1 dense.
  uint32_t short_ = 0;
  uint32_t dense_ = 0;
  bool spinning_ = false;
  bool expect_soon_ = false;
  // How long the current idle period was planned to look (0: not at all),
  // and how long the next look may last.
  int64_t planned_ = 0;
  int64_t limit_ = kSpinLimit;
};

// How a background loop thread is scheduled. It runs under SCHED_BATCH: its
// wake-ups do not preempt the thread where they land, mostly the one that
// woke it, which is about to sleep (preempting that one costs each of them
// a second context switch). But where that processor stays busy, a woken
// batch thread waits for the running thread's slice to end: milliseconds.
// So once in kSampleEvery wake-ups the loop reads how long the next one
// waited for a processor (the kernel's run delay of the thread); where that
// was more than kSlowWake, it runs under the normal policy for a while, and
// then tries batch again. The first while is kFirstHold; each next one is
// twice as long where the batch run before it was shorter than the while
// before that (up to kLongestHold), else half as long (down to kFirstHold):
// processors that stay busy are tried again ever more rarely.
class BackgroundPolicy {
 public:
  static constexpr int kSampleEvery = 16;
  static constexpr int64_t kSlowWake = 1000;         // us
  static constexpr int64_t kFirstHold = 1000000;     // us
  static constexpr int64_t kLongestHold = 25600000;  // us

  BackgroundPolicy() {}
  virtual ~BackgroundPolicy();

  // Set to "0" in the environment, no thread leaves the policy it inherited.
  static const char kVariable[];

  // Loop thread, at |now| (us): puts it under SCHED_BATCH and starts
  // watching, when it inherited SCHED_OTHER from the thread that made it
  // (any other policy is the host's choice and stays) and the environment
  // allows it. Where the run delay cannot be read, or the policy is refused,
  // the thread keeps the one it inherited.
  void Start(int64_t now);
  // Loop thread: the loop woke from a sleep at |now|.
  void Woke(int64_t now) {
    if (watching_ && (--countdown_ <= 1 || !batch_)) Sample(now);
  }
  bool batch() const { return batch_; }
  int64_t hold() const { return hold_; }

 protected:
  // The thread's whole wait for a processor so far (us); < 0: unknown.
  virtual int64_t RunDelay();
  // Sets the thread's policy: SCHED_BATCH, or back to the SCHED_OTHER it
  // inherited; false when refused.
  virtual bool SetBatch(bool batch);
  // Whether the thread may go batch: it inherited SCHED_OTHER and the
  // environment allows it.
  virtual bool MayGoBatch();

 private:
  void Sample(int64_t now);

  // The inherited reset-on-fork flag, kept with every change.
  int reset_on_fork_ = 0;
  bool watching_ = false;
  bool batch_ = false;
  int fd_ = -1;  // the thread's schedstat
  int countdown_ = kSampleEvery;
  int64_t delay_before_ = 0;  // the run delay before the sampled wake-up
  int64_t batch_since_ = 0;
  int64_t hold_ = 0;  // none yet
  int64_t until_ = 0;
};

// How a message loop sleeps and is woken, on the state word of its incoming
// queue (see IncomingTaskQueue).
class MessagePump {
 public:
  // |queue| outlives the pump.
  explicit MessagePump(IncomingTaskQueue* queue) : queue_(*queue) {}
  virtual ~MessagePump() {}

  // Loop thread: the loop's next idle period is expected to end soon (a
  // transfer under way); it looks for work before it sleeps, as far as the
  // processors allow.
  void ExpectWorkSoon() { spin_.ExpectSoon(); }
  // Loop thread: the thread is background work (see BackgroundPolicy).
  void StartBackground();

  // Loop thread. With |block|, sleeps until work is scheduled, |deadline|
  // (null: none) or, for an IO pump, ready descriptors. Without, only
  // dispatches descriptors that are ready now. Ready descriptors are
  // dispatched to their watchers before it returns.
  virtual void Wait(bool block, TimeTicks deadline) = 0;

 protected:
  // Starts an idle period and looks for work as IdleSpin allows: true when
  // work came (scheduled, or |look| found and dispatched some), false when
  // the loop should sleep until |deadline|. Done(slept) ends the idle period.
  template <typename Look>
  bool Spin(TimeTicks deadline, Look look);
  // Ends the idle period; |slept|: the loop slept in it.
  void Done(bool slept);

  IncomingTaskQueue& queue_;
  IdleSpin spin_;
  BackgroundPolicy background_;

  typedef MessageLoopForIO::FileDescriptorWatcher Controller;
  static int& fd_of(Controller* c) { return c->fd_; }
  static int& mode_of(Controller* c) { return c->mode_; }
  static bool& persistent_of(Controller* c) { return c->persistent_; }
  static MessageLoopForIO::Watcher*& watcher_of(Controller* c) { return c->watcher_; }
  static MessageLoopForIO*& loop_of(Controller* c) { return c->loop_; }
  static bool*& was_destroyed_of(Controller* c) { return c->was_destroyed_; }
};

// Pump for default loops; sleeps on a futex of its state word.
class MessagePumpDefault : public MessagePump {
 public:
  explicit MessagePumpDefault(IncomingTaskQueue* queue) : MessagePump(queue) {}
  void Wait(bool block, TimeTicks deadline) override;
};

// epoll pump for IO loops; other threads wake it through the queue's eventfd.
class MessagePumpEpoll : public MessagePump {
 public:
  explicit MessagePumpEpoll(IncomingTaskQueue* queue);
  ~MessagePumpEpoll() override;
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
  const int wake_fd_;
  // Sleeps since the eventfd's counter was last read.
  unsigned sleeps_since_drain_ = 0;
  std::unordered_map<int, Watchers> watches_;
};

}  // namespace internal
}  // namespace base

#endif  // BASE_SRC_MESSAGE_PUMP_H_
