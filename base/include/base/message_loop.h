#ifndef BASE_MESSAGE_LOOP_H_
#define BASE_MESSAGE_LOOP_H_

#include <atomic>
#include <memory>
#include <queue>
#include <vector>

#include "base/basictypes.h"
#include "base/callback.h"
#include "base/location.h"
#include "base/ref_counted.h"
#include "base/time.h"

namespace base {

class MessageLoopProxy;
class ScopedPostBatch;
class Thread;

namespace internal {
class IncomingTaskQueue;
class MessagePump;
class MessageLoopProxyImpl;
bool PostToQueue(IncomingTaskQueue* queue, const tracked_objects::Location& from_here,
                 Closure* task, TimeDelta delay, bool nestable);
}  // namespace internal

// A per-thread queue of tasks and the loop that runs them.
//
// Posting may happen from any thread. Tasks posted to one loop run one at a
// time on the loop's thread, in the order in which they became due; tasks
// posted from different threads are ordered by the moment they were queued.
//
// Quit() ends Run() once the loop is idle: every task that is already due
// runs first, including tasks posted while it drains. Delayed tasks that are
// not yet due are destroyed with the loop, unrun, which releases what they
// hold. Once a loop no longer accepts tasks (its thread has ended, or it is
// being destroyed), posts return false and destroy the task.
//
// Locks. No lock of the loop code is held while it calls out: a post, a
// batch going to its loops, a task's run or destruction, a watcher's
// callback, a wait. The one lock a post takes is its target queue's, for a
// push; the loop takes it for a swap. So a task's destructor may post again
// (to any loop, its own included), and a post may be made from anywhere.
//
// Waking. Each loop's incoming queue (internal::IncomingTaskQueue) is a
// counted object that the loop, its proxies and open batches hold, with one
// state word beside the queue's lock:
//   kIdle           the loop is awake and has taken all work scheduled so far;
//   kWorkScheduled  a post came since the loop last took work;
//   kSleeping       the loop is about to sleep, or sleeps.
// A post pushes its task under the lock and, when it found the queue empty,
// sets the word to kWorkScheduled; only when the word was kSleeping does it
// also wake the loop (a futex wake, or an eventfd write for an IO loop). The
// loop sets kWorkScheduled back to kIdle before it takes the queue, and
// before it sleeps it moves kIdle to kSleeping with one compare-and-swap,
// which fails when a post came first: then it does not sleep. Each side
// changes the word in one atomic step, after (poster) or before (loop) it
// looks at the queue, so a post either finds the loop awake, and the loop
// looks at the queue again before it sleeps, or finds it asleep and wakes
// it: no wake-up can be lost. A post whose queue was not empty leaves the
// word alone: the post that made it non-empty scheduled the work.
//
// Who sleeps: only a loop thread, in its pump's Wait, on its own word (a
// futex, or epoll with the queue's eventfd for an IO loop), and only after
// the compare-and-swap above. A poster never sleeps: it takes the queue's
// lock for a push (a futex lock that sleeps only if a push or swap of
// another thread holds it) and at most makes one system call to wake.
//
// Before it sleeps a loop may look for work for a while (internal::IdleSpin,
// in message_pump.h): where its idle periods have lately been short, and
// while the processors are not short. Looking catches the next post without
// a wake-up, which across processors costs more than most tasks here; it
// stops after at most twice the longest idle period it has lately caught,
// when a yield shows another thread waiting for the processor, and never
// starts on busy processors or under a real-time or idle policy. A looking
// loop stays in kIdle, so a post to it makes no system call; it moves to
// kSleeping only once it stops looking.
//
// Batches (ScopedPostBatch, opened by the IO thread while it dispatches the
// messages of one read) hold the immediate posts of their thread and send
// each run of posts to one loop under one lock and one wake-up: when the
// batch ends, when it holds kMaxTasks, and before the thread blocks.
//
// What each rule buys, in bench_ipc (bench/ipc_bench.cpp) on an 8-processor
// machine, IPC over ZeroMQ with the rule and without it (medians of 5
// rounds; `--variant` runs the IPC peers without a rule beside the rest):
//   wake only a sleeping loop   64 B one-way 0.92x against 0.69x, 4 KiB
//                               one-way 639k against 448k messages/s
//   post batches                4 KiB one-way 639k against 479k messages/s
//   looking before sleeping     64 B round trip p50 0.27x against 0.76x
//                               (the target is 0.5x); it costs processor
//                               time back to back: 2.3x against 0.77x
//   the synchronized tries      64 B round trip p50 0.27x against 0.61x:
//                               without them an exchange finds the looking
//                               state by chance (0.25x to 1.20x by round)
//   no looking while short      beside 8 busy processes, 64 B round trip
//                               p50 1.25x against 1.83x, one-way 1.02x
//                               against 0.89x
//   SCHED_BATCH while free      processor time per round trip at 100 Hz,
//   (BackgroundPolicy)          1 kHz and 5 kHz 0.78x, 0.51x, 0.81x
//                               against 1.25x, 1.16x, 1.48x (target 1.0x)
class MessageLoop {
 public:
  enum Type {
    TYPE_DEFAULT,
    TYPE_IO,
  };

  explicit MessageLoop(Type type = TYPE_DEFAULT);
  virtual ~MessageLoop();

  // The loop of the calling thread, or null.
  static MessageLoop* current();

  // Every post takes the closure by value: one posted as a temporary moves
  // into the queue without touching its count.
  bool PostTask(const tracked_objects::Location& from_here, Closure task);
  bool PostDelayedTask(const tracked_objects::Location& from_here, Closure task,
                       TimeDelta delay);
  bool PostDelayedTask(const tracked_objects::Location& from_here, Closure task,
                       int64 delay_ms);
  // Non-nestable tasks never run inside a nested Run(); they wait for the
  // outermost one.
  bool PostNonNestableTask(const tracked_objects::Location& from_here, Closure task);
  bool PostNonNestableDelayedTask(const tracked_objects::Location& from_here, Closure task,
                                  TimeDelta delay);
  bool PostNonNestableDelayedTask(const tracked_objects::Location& from_here, Closure task,
                                  int64 delay_ms);
  // Deletes |object| on this loop's thread. When the task is never run, the
  // object is deleted where the task is destroyed.
  template <class T>
  bool DeleteSoon(const tracked_objects::Location& from_here, const T* object);
  // Drops one reference to |object| on this loop's thread.
  template <class T>
  bool ReleaseSoon(const tracked_objects::Location& from_here, const T* object);

  // Runs tasks until Quit() (called on this thread) and the loop is idle.
  // May be nested.
  void Run();
  // Runs what is due now, then returns.
  void RunAllPending();
  // Makes the innermost Run() return once the loop is idle. Loop thread only.
  void Quit();
  // A task that calls Quit() on the loop that runs it.
  static Closure QuitClosure();

  Type type() const { return type_; }
  bool IsNested() const { return run_depth_ > 1; }

  // A task runner for this loop that stays safe to use after the loop is gone
  // (its posts then fail).
  scoped_refptr<MessageLoopProxy> message_loop_proxy();

  // The tasks queued for this loop and not yet taken by it, for tests.
  size_t IncomingForTesting() const;

  // A queued task (the loop's own machinery).
  struct PendingTask {
    Closure task;
    tracked_objects::Location posted_from;
    TimeTicks delayed_run_time;  // null: due at once
    uint64 sequence_num;
    bool nestable;
  };

 protected:
  internal::MessagePump* pump() const { return pump_.get(); }

 private:
  friend class Thread;
  friend class MessageLoopForIO;
  friend class ScopedPostBatch;
  friend class internal::MessageLoopProxyImpl;

  struct LaterFirst {
    bool operator()(const PendingTask& a, const PendingTask& b) const {
      if (a.delayed_run_time != b.delayed_run_time)
        return a.delayed_run_time > b.delayed_run_time;
      return a.sequence_num > b.sequence_num;
    }
  };

  void RunInternal();
  // Runs the ready batch of immediate tasks; true when one ran.
  bool DoWork();
  // Runs the delayed tasks that are due; true when one ran.
  bool DoDelayedWork();
  bool RunTask(PendingTask& pending);
  // With the quit rule: true when the loop is idle and may stop.
  bool StopIfIdle();
  // Ends acceptance of new tasks and destroys every queued task.
  void Shutdown();
  void DeletePendingTasks();
  // Forgets that this loop is the calling thread's current one.
  void DetachFromThread();

  const Type type_;
  // What posters touch; the pump sleeps on its state word.
  const scoped_refptr<internal::IncomingTaskQueue> incoming_;
  std::unique_ptr<internal::MessagePump> pump_;
  scoped_refptr<internal::MessageLoopProxyImpl> proxy_;

  // Loop thread only.
  std::vector<PendingTask> work_queue_;
  size_t work_index_;
  std::priority_queue<PendingTask, std::vector<PendingTask>, LaterFirst> delayed_queue_;
  std::vector<PendingTask> deferred_non_nestable_;
  int run_depth_;
  std::vector<bool> quit_requested_;  // one entry per running Run(), innermost last
  bool stop_accepting_on_quit_;

  DISALLOW_COPY_AND_ASSIGN(MessageLoop);
};

// A message loop that also waits for file descriptors (epoll).
class MessageLoopForIO : public MessageLoop {
 public:
  enum Mode {
    WATCH_READ = 1 << 0,
    WATCH_WRITE = 1 << 1,
    WATCH_READ_WRITE = WATCH_READ | WATCH_WRITE,
  };

  // Called on the loop's thread when a watched descriptor is ready.
  class Watcher {
   public:
    virtual void OnFileCanReadWithoutBlocking(int fd) = 0;
    virtual void OnFileCanWriteWithoutBlocking(int fd) = 0;

   protected:
    virtual ~Watcher() {}
  };

  // The handle of one watch. Destroying it, or StopWatchingFileDescriptor()
  // (also from inside a Watcher callback), ends the watch. Loop thread only.
  class FileDescriptorWatcher {
   public:
    FileDescriptorWatcher();
    ~FileDescriptorWatcher();
    bool StopWatchingFileDescriptor();

   private:
    friend class MessageLoopForIO;
    friend class internal::MessagePump;
    int fd_;
    int mode_;
    bool persistent_;
    Watcher* watcher_;
    MessageLoopForIO* loop_;
    bool* was_destroyed_;  // set while a callback of this watch runs
    DISALLOW_COPY_AND_ASSIGN(FileDescriptorWatcher);
  };

  MessageLoopForIO();
  ~MessageLoopForIO() override;

  // The calling thread's loop when it is an IO loop, else null.
  static MessageLoopForIO* current();

  // Watches |fd| for |mode| and calls |delegate| on this loop's thread when it
  // is ready. A persistent watch fires every time the descriptor is ready; any
  // other fires once. Watching again with the same controller and descriptor
  // adds the new mode to the watch. One controller per descriptor. False when
  // the descriptor cannot be watched.
  bool WatchFileDescriptor(int fd, bool persistent, Mode mode,
                           FileDescriptorWatcher* controller, Watcher* delegate);

 private:
  friend class FileDescriptorWatcher;
  bool StopWatching(FileDescriptorWatcher* controller);
};

// While one lives, the immediate posts that the calling thread makes to any
// loop wait in it, and go to their loops in the order they were made when it
// ends, every kMaxTasks posts, and before the thread blocks (on a
// WaitableEvent, a thread's end, a synchronous request), so that a post is
// never held up by the wait it is meant to end. A loop's lock is then taken,
// and its thread woken, once for each run of posts to it rather than once
// per post. A post that waits returns whether its loop accepted tasks when
// it was made; a task whose loop has stopped by the time it goes is
// destroyed when the outermost batch ends, on this thread, where the batch
// was opened (never inside the post that made the batch go, whose caller may
// hold a lock). Delayed posts go at once. Nested batches join the outermost
// one.
class ScopedPostBatch {
 public:
  // A read's worth of small messages: enough to share a lock and a wake-up
  // among many posts, few enough that the first post does not wait long.
  static constexpr size_t kMaxTasks = 64;

  ScopedPostBatch();
  ~ScopedPostBatch();

  // Queues what waits now.
  static void Flush();
  // The posts waiting in this thread's batch, for tests.
  static size_t WaitingForTesting();

 private:
  friend bool internal::PostToQueue(internal::IncomingTaskQueue* queue,
                                    const tracked_objects::Location& from_here, Closure* task,
                                    TimeDelta delay, bool nestable);
  // Takes the post when a batch is open on this thread.
  static bool Add(internal::IncomingTaskQueue* queue, MessageLoop::PendingTask* pending);

  bool outermost_;
  DISALLOW_COPY_AND_ASSIGN(ScopedPostBatch);
};

namespace internal {

template <class T>
class DeleteSoonState : public RunnableState<void()> {
 public:
  explicit DeleteSoonState(const T* object) : object_(object) {}
  ~DeleteSoonState() override { delete object_; }
  void Run() override {}

 private:
  const T* object_;
};

template <class T>
class ReleaseSoonState : public RunnableState<void()> {
 public:
  explicit ReleaseSoonState(const T* object) : object_(object) {}
  ~ReleaseSoonState() override {
    if (object_)
      object_->Release();
  }
  void Run() override {
    const T* object = object_;
    object_ = nullptr;
    object->Release();
  }

 private:
  const T* object_;
};

}  // namespace internal

template <class T>
bool MessageLoop::DeleteSoon(const tracked_objects::Location& from_here, const T* object) {
  // The task owns the object: it is deleted when the task is destroyed, after
  // running or unrun.
  return PostNonNestableTask(from_here, Closure(new internal::DeleteSoonState<T>(object)));
}

template <class T>
bool MessageLoop::ReleaseSoon(const tracked_objects::Location& from_here, const T* object) {
  return PostNonNestableTask(from_here, Closure(new internal::ReleaseSoonState<T>(object)));
}

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_H_
