#include "base/message_loop.h"

#include <utility>

#include "base/bind.h"
#include "base/message_loop_proxy.h"
#include "message_loop_proxy_impl.h"
#include "message_pump.h"

namespace base {

namespace {

thread_local MessageLoop* g_current_loop = nullptr;

// The posts that wait in this thread's open batch, each with its loop's
// proxy, which outlives the loop and knows when it has gone.
struct WaitingPosts {
  int depth = 0;
  std::vector<MessageLoop::PendingTask> tasks;
  // Runs of tasks for one loop: each holds one reference to the loop's proxy
  // and the end of its tasks in |tasks|.
  struct Run {
    scoped_refptr<internal::MessageLoopProxyImpl> target;
    size_t end;
  };
  std::vector<Run> runs;
};
thread_local WaitingPosts t_waiting;

void QuitCurrent() {
  if (MessageLoop* loop = MessageLoop::current())
    loop->Quit();
}

}  // namespace

MessageLoop::MessageLoop(Type type)
    : type_(type),
      wake_state_(0),
      next_sequence_num_(0),
      accepting_(true),
      work_index_(0),
      run_depth_(0),
      stop_accepting_on_quit_(false) {
  if (type_ == TYPE_IO)
    pump_.reset(new internal::MessagePumpEpoll(&wake_state_));
  else
    pump_.reset(new internal::MessagePumpDefault(&wake_state_));
  proxy_ = new internal::MessageLoopProxyImpl(this);
  g_current_loop = this;
}

MessageLoop::~MessageLoop() {
  Shutdown();
  proxy_->Detach();
  DetachFromThread();
}

MessageLoop* MessageLoop::current() {
  return g_current_loop;
}

void MessageLoop::DetachFromThread() {
  if (g_current_loop == this)
    g_current_loop = nullptr;
}

bool MessageLoop::PostTask(const tracked_objects::Location& from_here, Closure task) {
  return TryPost(from_here, &task, TimeDelta(), true);
}

bool MessageLoop::PostDelayedTask(const tracked_objects::Location& from_here,
                                  Closure task, TimeDelta delay) {
  return TryPost(from_here, &task, delay, true);
}

bool MessageLoop::PostDelayedTask(const tracked_objects::Location& from_here,
                                  Closure task, int64 delay_ms) {
  return TryPost(from_here, &task, TimeDelta::FromMilliseconds(delay_ms), true);
}

bool MessageLoop::PostNonNestableTask(const tracked_objects::Location& from_here,
                                      Closure task) {
  return TryPost(from_here, &task, TimeDelta(), false);
}

bool MessageLoop::PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                             Closure task, TimeDelta delay) {
  return TryPost(from_here, &task, delay, false);
}

bool MessageLoop::PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                             Closure task, int64 delay_ms) {
  return TryPost(from_here, &task, TimeDelta::FromMilliseconds(delay_ms), false);
}

bool MessageLoop::TryPost(const tracked_objects::Location& from_here, Closure* task,
                          TimeDelta delay, bool nestable) {
  if (task->is_null())
    return false;
  PendingTask pending{std::move(*task), from_here,
                      delay > TimeDelta() ? TimeTicks::Now() + delay : TimeTicks(), 0, nestable};
  if (pending.delayed_run_time.is_null() && t_waiting.depth > 0) {
    if (ScopedPostBatch::Add(this, &pending))
      return true;
    *task = std::move(pending.task);
    return false;
  }
  bool was_empty;
  {
    std::lock_guard<SpinLock> hold(incoming_lock_);
    if (!accepting_.load(std::memory_order_relaxed)) {
      *task = std::move(pending.task);
      return false;
    }
    pending.sequence_num = next_sequence_num_++;
    was_empty = incoming_queue_.empty();
    incoming_queue_.push_back(std::move(pending));
  }
  // One wake-up per batch: the loop takes the whole queue when it wakes.
  if (was_empty)
    pump_->ScheduleWork();
  return true;
}

bool MessageLoop::AddBatchToIncomingQueue(PendingTask* begin, PendingTask* end) {
  bool was_empty;
  {
    std::lock_guard<SpinLock> hold(incoming_lock_);
    if (!accepting_.load(std::memory_order_relaxed))
      return false;
    was_empty = incoming_queue_.empty();
    for (PendingTask* p = begin; p != end; ++p) {
      p->sequence_num = next_sequence_num_++;
      incoming_queue_.push_back(std::move(*p));
    }
  }
  if (was_empty)
    pump_->ScheduleWork();
  return true;
}

void MessageLoop::Run() {
  RunInternal();
}

void MessageLoop::RunAllPending() {
  ++run_depth_;
  bool did_work;
  do {
    did_work = DoWork();
    did_work |= DoDelayedWork();
    pump_->Wait(false, TimeTicks());
  } while (did_work);
  --run_depth_;
}

void MessageLoop::Quit() {
  if (!quit_requested_.empty())
    quit_requested_.back() = true;
}

Closure MessageLoop::QuitClosure() {
  return Bind(&QuitCurrent);
}

scoped_refptr<MessageLoopProxy> MessageLoop::message_loop_proxy() {
  return proxy_.get();
}

void MessageLoop::RunInternal() {
  ++run_depth_;
  quit_requested_.push_back(false);
  for (;;) {
    bool did_work = DoWork();
    did_work |= DoDelayedWork();
    if (did_work) {
      // Keep descriptors serviced while tasks keep coming; once they stop,
      // the wait below looks at them.
      if (pump_->HasScheduledWork())
        pump_->Wait(false, TimeTicks());
      continue;
    }
    if (quit_requested_.back() && StopIfIdle())
      break;
    pump_->Wait(true, delayed_queue_.empty() ? TimeTicks() : delayed_queue_.top().delayed_run_time);
  }
  quit_requested_.pop_back();
  --run_depth_;
}

bool MessageLoop::DoWork() {
  bool ran = false;
  if (run_depth_ == 1 && !deferred_non_nestable_.empty()) {
    std::vector<PendingTask> deferred;
    deferred.swap(deferred_non_nestable_);
    for (PendingTask& pending : deferred)
      ran |= RunTask(pending);
  }
  if (work_index_ >= work_queue_.size()) {
    work_queue_.clear();
    work_index_ = 0;
    std::lock_guard<SpinLock> hold(incoming_lock_);
    if (incoming_queue_.empty())
      return ran;
    // Both vectors keep their capacity, so posting does not allocate in the
    // steady state.
    incoming_queue_.swap(work_queue_);
  }
  while (work_index_ < work_queue_.size()) {
    // Tasks are mostly made on other threads: fetch the state of the one after
    // next, and what the next one's state points to, while this one runs.
    const size_t left = work_queue_.size() - work_index_;
    if (left > 2) work_queue_[work_index_ + 2].task.PrefetchState();
    if (left > 1) work_queue_[work_index_ + 1].task.PrefetchBound();
    PendingTask pending = std::move(work_queue_[work_index_++]);
    if (!pending.delayed_run_time.is_null()) {
      delayed_queue_.push(std::move(pending));
      continue;
    }
    ran |= RunTask(pending);
  }
  work_queue_.clear();
  work_index_ = 0;
  return ran;
}

bool MessageLoop::DoDelayedWork() {
  if (delayed_queue_.empty())
    return false;
  bool ran = false;
  TimeTicks now = TimeTicks::Now();
  while (!delayed_queue_.empty() && delayed_queue_.top().delayed_run_time <= now) {
    PendingTask pending = std::move(const_cast<PendingTask&>(delayed_queue_.top()));
    delayed_queue_.pop();
    ran |= RunTask(pending);
  }
  return ran;
}

bool MessageLoop::RunTask(PendingTask& pending) {
  if (!pending.nestable && run_depth_ > 1) {
    deferred_non_nestable_.push_back(std::move(pending));
    return false;
  }
  pending.task.Run();
  return true;
}

bool MessageLoop::StopIfIdle() {
  if (work_index_ < work_queue_.size())
    return false;
  if (run_depth_ == 1 && !deferred_non_nestable_.empty())
    return false;
  if (!delayed_queue_.empty() && delayed_queue_.top().delayed_run_time <= TimeTicks::Now())
    return false;
  std::lock_guard<SpinLock> hold(incoming_lock_);
  if (!incoming_queue_.empty())
    return false;
  // Deciding "idle" and refusing further posts is one step, so no task can
  // slip in after the last drain and be lost.
  if (stop_accepting_on_quit_ && run_depth_ == 1)
    accepting_.store(false, std::memory_order_relaxed);
  return true;
}

void MessageLoop::Shutdown() {
  {
    std::lock_guard<SpinLock> hold(incoming_lock_);
    accepting_.store(false, std::memory_order_relaxed);
  }
  DeletePendingTasks();
}

void MessageLoop::DeletePendingTasks() {
  // Destroying a task may release objects whose destructors post (and are
  // refused); nothing is destroyed under the lock.
  std::vector<PendingTask> incoming;
  {
    std::lock_guard<SpinLock> hold(incoming_lock_);
    incoming.swap(incoming_queue_);
  }
  incoming.clear();
  std::vector<PendingTask> work;
  work.swap(work_queue_);
  work_index_ = 0;
  work.clear();
  std::vector<PendingTask> deferred;
  deferred.swap(deferred_non_nestable_);
  deferred.clear();
  while (!delayed_queue_.empty()) {
    PendingTask pending = std::move(const_cast<PendingTask&>(delayed_queue_.top()));
    delayed_queue_.pop();
  }
}

// ScopedPostBatch

ScopedPostBatch::ScopedPostBatch() : outermost_(t_waiting.depth++ == 0) {}

ScopedPostBatch::~ScopedPostBatch() {
  // Posts made while the batch goes (by tasks a stopped loop destroys) go
  // straight to their loops.
  --t_waiting.depth;
  if (outermost_)
    Flush();
}

bool ScopedPostBatch::Add(MessageLoop* loop, MessageLoop::PendingTask* pending) {
  if (!loop->accepting_.load(std::memory_order_relaxed))
    return false;
  WaitingPosts& w = t_waiting;
  w.tasks.push_back(std::move(*pending));
  if (!w.runs.empty() && w.runs.back().target->target_loop() == loop)
    w.runs.back().end = w.tasks.size();
  else
    w.runs.push_back({loop->proxy_, w.tasks.size()});
  if (w.tasks.size() >= kMaxTasks)
    Flush();
  return true;
}

void ScopedPostBatch::Flush() {
  WaitingPosts& w = t_waiting;
  if (w.tasks.empty())
    return;
  std::vector<MessageLoop::PendingTask> tasks;
  std::vector<WaitingPosts::Run> runs;
  tasks.swap(w.tasks);
  runs.swap(w.runs);
  size_t begin = 0;
  for (const WaitingPosts::Run& run : runs) {
    run.target->AddBatch(tasks.data() + begin, tasks.data() + run.end);
    begin = run.end;
  }
  // Tasks a stopped loop refused are destroyed here, outside every lock;
  // the vectors keep their storage for the next batch.
  tasks.clear();
  runs.clear();
  if (w.tasks.empty() && w.tasks.capacity() < tasks.capacity()) {
    w.tasks.swap(tasks);
    w.runs.swap(runs);
  }
}

// MessageLoopForIO

MessageLoopForIO::FileDescriptorWatcher::FileDescriptorWatcher()
    : fd_(-1),
      mode_(0),
      persistent_(false),
      watcher_(nullptr),
      loop_(nullptr),
      was_destroyed_(nullptr) {}

MessageLoopForIO::FileDescriptorWatcher::~FileDescriptorWatcher() {
  StopWatchingFileDescriptor();
  if (was_destroyed_)
    *was_destroyed_ = true;
}

bool MessageLoopForIO::FileDescriptorWatcher::StopWatchingFileDescriptor() {
  if (!loop_)
    return true;
  return loop_->StopWatching(this);
}

MessageLoopForIO::MessageLoopForIO() : MessageLoop(TYPE_IO) {}

MessageLoopForIO::~MessageLoopForIO() {
  // Tasks go while this part is whole: their destruction may end watches.
  Shutdown();
}

MessageLoopForIO* MessageLoopForIO::current() {
  MessageLoop* loop = MessageLoop::current();
  if (!loop || loop->type() != TYPE_IO)
    return nullptr;
  return static_cast<MessageLoopForIO*>(loop);
}

bool MessageLoopForIO::WatchFileDescriptor(int fd, bool persistent, Mode mode,
                                           FileDescriptorWatcher* controller,
                                           Watcher* delegate) {
  return static_cast<internal::MessagePumpEpoll*>(pump())->Watch(this, fd, persistent, mode,
                                                                 controller, delegate);
}

void MessageLoopForIO::ExpectReadySoon() { pump_->ExpectWorkSoon(); }

bool MessageLoopForIO::StopWatching(FileDescriptorWatcher* controller) {
  return static_cast<internal::MessagePumpEpoll*>(pump())->StopWatching(controller);
}

}  // namespace base
