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

// What the loops of one process know of the machine's processors: how many
// the process may use, how many of its loops look for work now (see
// IdleSpin), and whether the processors are short, which both the looking
// and the batch policy (see BackgroundPolicy) give way to.
//
// The processors are short while more threads are runnable on the machine
// than the process has processors (this process's looking threads not
// counted: they give way), or while the hypervisor takes processor time
// from the machine (steal time grew since the last check). Either finding
// holds for kHold; the counts are read (/proc/loadavg, the first line of
// /proc/stat) at most every kCheckEvery, and at once when a hold ends, by a
// loop thread that wakes or is about to look, so an idle process never
// reads them.
class Processors {
 public:
  // A load that lasts shorter than this is not worth giving way to; reading
  // the counts costs some 8 us.
  static constexpr int64_t kCheckEvery = 10000;  // us
  // Once found short, the processors stay short this long: a busy machine
  // is looked at ten times a second, not at every wake-up.
  static constexpr int64_t kHold = 100000;  // us

  // |cpus|: the processors the process may run on (0: ask the system, and
  // again every second, as the process may be moved).
  explicit Processors(int cpus = 0);
  virtual ~Processors();
  static Processors& Process();

  // At most half the processors less one look at once: looking never holds
  // most of them, and none looks on two processors or fewer, where a
  // looking thread holds a processor that the thread with the work needs.
  int cap() const { return cap_.load(std::memory_order_relaxed); }
  // A place among the looking threads at |now| (us); false when the cap is
  // reached or the processors are short.
  bool TakeSlot(int64_t now);
  void ReleaseSlot() { looking_.fetch_sub(1, std::memory_order_relaxed); }

  // Any loop thread, at |now|: whether the processors are short.
  bool Short(int64_t now) {
    const int64_t checked_at = checked_at_.load(std::memory_order_relaxed);
    const int64_t until = short_until_.load(std::memory_order_relaxed);
    if (now - checked_at >= kCheckEvery || (now >= until && checked_at < until)) Check(now);
    return now < short_until_.load(std::memory_order_relaxed);
  }

 protected:
  // Runnable threads on the machine now; < 0: unknown.
  virtual int RunnableThreads();
  // The machine's steal time so far (clock ticks); < 0: unknown.
  virtual int64_t StealTime();

 private:
  void SetCpus(int cpus);
  void Check(int64_t now);

  std::atomic<int> cap_{0};
  std::atomic<int> cpus_{1};
  std::atomic<int> looking_{0};
  std::atomic<int64_t> checked_at_{0};
  std::atomic<int64_t> cpus_read_at_{0};
  std::atomic<int64_t> short_until_{0};
  std::atomic<int64_t> steal_{-1};
  const bool ask_system_;
  const int loadavg_fd_;
  const int stat_fd_;
};

// Whether a loop that has run out of work keeps looking for more for a while
// before it sleeps. Waking a sleeping thread costs the poster a system call
// and the woken thread a trip through the scheduler, which across processors
// takes longer than most tasks here; a thread that is still looking when the
// next post comes takes it at no such cost. Looking costs processor time,
// and on busy processors it takes that time from others, so:
// - A loop looks only where looking has lately caught the work: when at
//   least kShortNeeded of its last kWindow idle periods were short (new work
//   came within kShortIdle, whether the loop looked or slept). Back-to-back
//   exchanges are passed on without sleeping; paced traffic (a message every
//   200 us or slower) has long idle periods and never spins; kShortIdle is
//   below half of 200 us, so a loop that sees two idle periods per exchange
//   (an IO thread that writes a request and then waits for the reply) does
//   not look at 5 kHz either.
// - A look lasts at most twice the longest short idle period of the window:
//   it never outlasts by far what looking has been seen to catch.
// - A loop only learns that looking pays by looking: where the threads of an
//   exchange sleep, its idle periods last as long as the wake-ups of all the
//   others. So a loop whose idle periods have lately been dense (at least
//   kShortNeeded of the last kWindow within kDense) also looks in the first
//   kTryLength of every kTryEvery of the monotonic clock. Every process reads
//   that clock alike, so the two ends of an exchange try at the same time,
//   and each sees the other answer without sleeping; where that makes the
//   idle periods short, the looking goes on. kDense is below 200 us, so
//   traffic paced at 5 kHz or slower never tries.
// - No loop looks while the processors are short, nor beyond the cap (see
//   Processors). A looking thread yields its processor every kYieldEvery,
//   so that a thread waiting for it runs; a yield that ran another thread
//   ends the look (the processor was wanted, most likely by a thread of the
//   exchange itself: that look does not count the processors short).
// - Only threads under the normal or batch policy look (a real-time thread
//   that looks would hold its processor from everyone below it, and a host
//   that runs a thread under SCHED_IDLE wants it to take no time that
//   others could use), and none where the host set ORVANE_IPC_SPIN=0.
class IdleSpin {
 public:
  // Below half the 200 us period of 5 kHz traffic (see above).
  static constexpr int64_t kShortIdle = 90;  // us
  // The recent past: six of the last eight idle periods, so that one slow
  // exchange neither starts nor stops the looking.
  static constexpr int kWindow = 8;
  static constexpr int kShortNeeded = 6;
  // Below the 200 us of 5 kHz traffic, which never tries.
  static constexpr int64_t kDense = 150;  // us
  // Tries cost at most 1% of an exchange's time: 1 ms in every 100 ms.
  static constexpr int64_t kTryEvery = 100000;  // us
  static constexpr int64_t kTryLength = 1000;   // us
  // A thread that waits for this processor waits at most this long.
  static constexpr int64_t kYieldEvery = 20;  // us

  explicit IdleSpin(Processors* processors = &Processors::Process());

  // An idle period starts at |now| (us on the monotonic clock): how long to
  // look for work before sleeping; 0: sleep at once.
  int64_t Plan(int64_t now);
  // The idle period that Plan started ended at |now|.
  void Done(int64_t now);
  bool spinning_pays() const { return __builtin_popcount(short_ & kWindowMask) >= kShortNeeded; }
  bool dense() const { return __builtin_popcount(dense_ & kWindowMask) >= kShortNeeded; }
  Processors* processors() const { return processors_; }

 private:
  static constexpr uint32_t kWindowMask = (1u << kWindow) - 1;

  Processors* const processors_;
  // Looking is off for this thread (its policy, or the host's setting).
  const bool off_;
  int64_t idle_start_ = 0;
  // The last idle periods, newest in bit 0: 1 short, 1 dense.
  uint32_t short_ = 0;
  uint32_t dense_ = 0;
  // The lengths of the last kWindow idle periods (us), newest at next_ - 1.
  int32_t lengths_[kWindow] = {};
  int next_ = 0;
};

// How a module loop thread is scheduled. Where it inherited SCHED_OTHER from
// the thread that started it, it runs under SCHED_BATCH while the processors
// are not short: a woken batch thread does not preempt the thread running
// where it lands, mostly the one that woke it and is about to sleep, which
// would cost both of them a second context switch. Where the processors are
// short, a woken batch thread waits for a whole slice of the running one, so
// the thread then runs under SCHED_OTHER again. The policy is looked at on
// every wake-up from sleep and changed only when it should be. Any other
// inherited policy is the host's choice and stays; so does everything where
// the host set ORVANE_IPC_BATCH_POLICY=0.
class BackgroundPolicy {
 public:
  static const char kVariable[];

  explicit BackgroundPolicy(Processors* processors = &Processors::Process())
      : processors_(processors) {}
  virtual ~BackgroundPolicy() {}

  // Loop thread: the thread is background work; it goes batch at its first
  // wake-up where it may.
  void Start() { allowed_ = MayGoBatch(); }
  // Loop thread: the loop woke from a sleep at |now|.
  void Woke(int64_t now) {
    if (allowed_ && batch_ == processors_->Short(now)) Switch();
  }
  bool batch() const { return batch_; }

 protected:
  // Sets the thread's policy: SCHED_BATCH, or back to the SCHED_OTHER it
  // inherited; false when refused.
  virtual bool SetBatch(bool batch);
  // Whether the thread may go batch: it inherited SCHED_OTHER and the
  // environment allows it.
  virtual bool MayGoBatch();

 private:
  void Switch();

  Processors* const processors_;
  bool allowed_ = false;
  bool batch_ = false;
  // The inherited reset-on-fork flag, kept with every change.
  int reset_on_fork_ = 0;
};

// How a message loop sleeps and is woken, on the state word of its incoming
// queue (see IncomingTaskQueue).
class MessagePump {
 public:
  // |queue| outlives the pump.
  explicit MessagePump(IncomingTaskQueue* queue) : queue_(*queue) {}
  virtual ~MessagePump() {}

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
