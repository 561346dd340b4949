/*
 * Runs one thread's task loop. Posts from any thread go through PostToQueue into the loop's
 * reference-counted incoming queue, or into a thread-local batch that ScopedPostBatch later sends
 * in runs grouped by queue. On the loop thread, RunInternal alternates DoWork and DoDelayedWork,
 * then waits in the pump until woken or until the earliest delayed task is due. DoWork swaps the
 * incoming queue into work_queue_ and runs or defers each task; DoDelayedWork runs the due tasks
 * from delayed_queue_. Quit only marks the innermost run, which ends once StopIfIdle finds nothing
 * left; Shutdown refuses further posts and destroys what is pending outside the queue's lock.
 */
#include "base/message_loop.h"

#include <utility>

#include "base/bind.h"
#include "base/message_loop_proxy.h"
#include "incoming_task_queue.h"
#include "message_loop_proxy_impl.h"
#include "message_pump.h"

namespace base {

namespace {

// The loop last constructed on this thread, cleared only by that same loop's DetachFromThread.
thread_local MessageLoop* g_current_loop = nullptr;

// The posts that wait in this thread's open batch.
struct WaitingPosts {
  // The number of open ScopedPostBatch objects on this thread; posts are held back only while it
  // is above zero.
  int depth = 0;
  std::vector<MessageLoop::PendingTask> tasks;
  // Runs of tasks for one queue: each holds one reference to the queue and
  // the end of its tasks in |tasks|.
  struct Run {
    scoped_refptr<internal::IncomingTaskQueue> target;
    // One past this run's last task in |tasks|; the run begins at the previous run's end, or at 0.
    size_t end;
  };
  std::vector<Run> runs;
  // Tasks whose loop stopped before they went, destroyed when the outermost
  // batch ends.
  std::vector<MessageLoop::PendingTask> refused;
};
thread_local WaitingPosts t_waiting;

void QuitCurrent() {
  if (MessageLoop* loop = MessageLoop::current())
    loop->Quit();
}

// Queues what waits in this thread's batch. Refused tasks are kept for the
// batch's end.
void SendWaiting() {
  WaitingPosts& w = t_waiting;
  if (w.tasks.empty())
    return;
  // The batch is swapped into locals, so the thread's vectors are empty while the queues are fed.
  std::vector<MessageLoop::PendingTask> tasks;
  std::vector<WaitingPosts::Run> runs;
  tasks.swap(w.tasks);
  runs.swap(w.runs);
  // For example, runs ending at 3 and 5 send tasks [0, 3) to the first queue and [3, 5) to the
  // second.
  size_t begin = 0;
  for (const WaitingPosts::Run& run : runs) {
    MessageLoop::PendingTask* first = tasks.data() + begin;
    MessageLoop::PendingTask* last = tasks.data() + run.end;
    // A refusing Add leaves the run's tasks in place; they are moved aside to be destroyed when
    // the outermost batch ends, not here.
    if (!run.target->Add(first, last)) {
      for (MessageLoop::PendingTask* p = first; p != last; ++p)
        w.refused.push_back(std::move(*p));
    }
    begin = run.end;
  }
  // What was queued left moved-from shells; the vectors keep their storage
  // for the next batch. The run references go here: a queue's last
  // reference only frees the queue.
  tasks.clear();
  runs.clear();
  // The storage goes back only when nothing was batched meanwhile and it is larger, so the biggest
  // buffer is the one reused.
  if (w.tasks.empty() && w.tasks.capacity() < tasks.capacity()) {
    w.tasks.swap(tasks);
    w.runs.swap(runs);
  }
}

}  // namespace

namespace internal {

// A null closure is refused at once. A positive delay gives a run time of now plus the delay; zero
// or negative delays give a null time, meaning the task runs as soon as the loop takes it. Only
// undelayed posts made inside an open batch are held back. On refusal the closure is moved back
// into |*task|, so the caller destroys it.
bool PostToQueue(IncomingTaskQueue* queue, const tracked_objects::Location& from_here,
                 Closure* task, TimeDelta delay, bool nestable) {
  if (task->is_null())
    return false;
  MessageLoop::PendingTask pending{std::move(*task), from_here,
                                   delay > TimeDelta() ? TimeTicks::Now() + delay : TimeTicks(), 0,
                                   nestable};
  const bool queued = pending.delayed_run_time.is_null() && t_waiting.depth > 0
                          ? ScopedPostBatch::Add(queue, &pending)
                          : queue->Add(&pending, &pending + 1);
  if (!queued)
    *task = std::move(pending.task);
  return queued;
}

}  // namespace internal

// IO loops are woken through an eventfd and wait in epoll; the others use a futex on the queue's
// state word. The pump and the proxy both work on the same incoming queue.
MessageLoop::MessageLoop(Type type)
    : type_(type),
      incoming_(new internal::IncomingTaskQueue(type == TYPE_IO
                                                    ? internal::IncomingTaskQueue::kEventFd
                                                    : internal::IncomingTaskQueue::kFutex)),
      work_index_(0),
      run_depth_(0),
      stop_accepting_on_quit_(false) {
  if (type_ == TYPE_IO)
    pump_.reset(new internal::MessagePumpEpoll(incoming_.get()));
  else
    pump_.reset(new internal::MessagePumpDefault(incoming_.get()));
  proxy_ = new internal::MessageLoopProxyImpl(incoming_.get());
  g_current_loop = this;
}

// Shutdown runs before detaching, so task destructors still see this loop as current.
MessageLoop::~MessageLoop() {
  Shutdown();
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
  return internal::PostToQueue(incoming_.get(), from_here, &task, TimeDelta(), true);
}

bool MessageLoop::PostDelayedTask(const tracked_objects::Location& from_here,
                                  Closure task, TimeDelta delay) {
  return internal::PostToQueue(incoming_.get(), from_here, &task, delay, true);
}

// Same as the TimeDelta overload, with the delay given in milliseconds.
bool MessageLoop::PostDelayedTask(const tracked_objects::Location& from_here,
                                  Closure task, int64 delay_ms) {
  return internal::PostToQueue(incoming_.get(), from_here, &task,
                               TimeDelta::FromMilliseconds(delay_ms), true);
}

bool MessageLoop::PostNonNestableTask(const tracked_objects::Location& from_here,
                                      Closure task) {
  return internal::PostToQueue(incoming_.get(), from_here, &task, TimeDelta(), false);
}

bool MessageLoop::PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                             Closure task, TimeDelta delay) {
  return internal::PostToQueue(incoming_.get(), from_here, &task, delay, false);
}

bool MessageLoop::PostNonNestableDelayedTask(const tracked_objects::Location& from_here,
                                             Closure task, int64 delay_ms) {
  return internal::PostToQueue(incoming_.get(), from_here, &task,
                               TimeDelta::FromMilliseconds(delay_ms), false);
}

void MessageLoop::Run() {
  RunInternal();
}

// Drains without blocking: each pass runs ready and due tasks, then polls the pump with no wait,
// until a pass runs nothing. It ignores quit requests, and it raises run_depth_, so when called
// from a task it counts as nested and defers non-nestable tasks.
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

// With no Run active this does nothing.
void MessageLoop::Quit() {
  if (!quit_requested_.empty())
    quit_requested_.back() = true;
}

// The closure quits whichever loop is current on the thread where it runs, not necessarily this
// one.
Closure MessageLoop::QuitClosure() {
  return Bind(&QuitCurrent);
}

scoped_refptr<MessageLoopProxy> MessageLoop::message_loop_proxy() {
  return proxy_.get();
}

size_t MessageLoop::IncomingForTesting() const { return incoming_->Size(); }

// Each nested Run pushes its own quit flag, so Quit ends only the innermost one. Quit is looked at
// only after a pass that ran nothing. The blocking wait is bounded by the earliest delayed task,
// or gets a null time when there is none.
void MessageLoop::RunInternal() {
  ++run_depth_;
  quit_requested_.push_back(false);
  for (;;) {
    bool did_work = DoWork();
    did_work |= DoDelayedWork();
    if (did_work) {
      // Keep descriptors serviced while tasks keep coming; once they stop,
      // the wait below looks at them.
      if (incoming_->work_scheduled())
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
  // Non-nestable tasks deferred by nested runs run only in the outermost run. They are swapped out
  // first, because a nested run inside one of them may append to the vector.
  if (run_depth_ == 1 && !deferred_non_nestable_.empty()) {
    std::vector<PendingTask> deferred;
    deferred.swap(deferred_non_nestable_);
    for (PendingTask& pending : deferred)
      ran |= RunTask(pending);
  }
  // New tasks are taken only once the current batch is used up; a nested run entered from a task
  // continues the same batch from work_index_.
  if (work_index_ >= work_queue_.size()) {
    work_queue_.clear();
    work_index_ = 0;
    if (!incoming_->TakeAll(&work_queue_))
      return ran;
  }
  while (work_index_ < work_queue_.size()) {
    // Tasks are mostly made on other threads: fetch the state of the one after
    // next, and what the next one's state points to, while this one runs.
    const size_t left = work_queue_.size() - work_index_;
    if (left > 2) work_queue_[work_index_ + 2].task.PrefetchState();
    if (left > 1) work_queue_[work_index_ + 1].task.PrefetchBound();
    // The index moves past this task before it runs, so a nested run started by the task carries
    // on with the next one instead of running it again.
    PendingTask pending = std::move(work_queue_[work_index_++]);
    // Delayed tasks also arrive through the incoming queue and are parked here until due.
    if (!pending.delayed_run_time.is_null()) {
      delayed_queue_.push(std::move(pending));
      continue;
    }
    ran |= RunTask(pending);
  }
  // Reached also after a nested run has consumed the rest of the batch.
  work_queue_.clear();
  work_index_ = 0;
  return ran;
}

bool MessageLoop::DoDelayedWork() {
  if (delayed_queue_.empty())
    return false;
  bool ran = false;
  // Now is read once, so a task that becomes due during this pass waits for the next one.
  TimeTicks now = TimeTicks::Now();
  while (!delayed_queue_.empty() && delayed_queue_.top().delayed_run_time <= now) {
    // The priority queue's top is const; it is moved out and popped at once.
    PendingTask pending = std::move(const_cast<PendingTask&>(delayed_queue_.top()));
    delayed_queue_.pop();
    ran |= RunTask(pending);
  }
  return ran;
}

bool MessageLoop::RunTask(PendingTask& pending) {
  // A non-nestable task met at depth 2 or more is kept for the outermost run and counts as no work
  // done.
  if (!pending.nestable && run_depth_ > 1) {
    deferred_non_nestable_.push_back(std::move(pending));
    return false;
  }
  pending.task.Run();
  return true;
}

// The run may stop only when no task of the current batch is left, no deferred task waits for the
// outermost run, and no delayed task is already due; delayed tasks that are not yet due do not
// keep it going. The outermost run, when set to stop accepting on quit, checks for emptiness and
// refuses further posts as one step.
bool MessageLoop::StopIfIdle() {
  if (work_index_ < work_queue_.size())
    return false;
  if (run_depth_ == 1 && !deferred_non_nestable_.empty())
    return false;
  if (!delayed_queue_.empty() && delayed_queue_.top().delayed_run_time <= TimeTicks::Now())
    return false;
  if (stop_accepting_on_quit_ && run_depth_ == 1)
    return incoming_->StopAcceptingIfEmpty();
  return incoming_->Size() == 0;
}

// Tasks posted after this point are refused.
void MessageLoop::Shutdown() {
  std::vector<PendingTask> incoming;
  incoming_->StopAccepting(&incoming);
  // Destroying a task may release objects whose destructors post (and are
  // refused); nothing is destroyed under the queue's lock.
  incoming.clear();
  DeletePendingTasks();
}

// Each container is swapped out before it is emptied, so task destructors that reach the loop find
// its members already empty. Delayed tasks are destroyed one by one as each iteration ends.
void MessageLoop::DeletePendingTasks() {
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

// Only the outermost batch sends. Its refused tasks are swapped into a local and destroyed on
// return, after the depth has reached zero.
ScopedPostBatch::~ScopedPostBatch() {
  // Posts made while the batch goes (by the refused tasks destroyed here) go
  // straight to their loops.
  --t_waiting.depth;
  if (!outermost_)
    return;
  SendWaiting();
  std::vector<MessageLoop::PendingTask> refused;
  refused.swap(t_waiting.refused);
}

// An early refusal leaves the task with the caller; a queue that stops accepting after this still
// refuses the task in SendWaiting. Posting to A, A, B, A makes three runs: the second post to A
// extends the first run, and the last post to A starts a new one. The batch is sent early once it
// reaches kMaxTasks.
bool ScopedPostBatch::Add(internal::IncomingTaskQueue* queue, MessageLoop::PendingTask* pending) {
  if (!queue->accepting())
    return false;
  WaitingPosts& w = t_waiting;
  w.tasks.push_back(std::move(*pending));
  if (!w.runs.empty() && w.runs.back().target.get() == queue)
    w.runs.back().end = w.tasks.size();
  else
    w.runs.push_back({queue, w.tasks.size()});
  if (w.tasks.size() >= kMaxTasks)
    SendWaiting();
  return true;
}

void ScopedPostBatch::Flush() { SendWaiting(); }

size_t ScopedPostBatch::WaitingForTesting() { return t_waiting.tasks.size(); }

// MessageLoopForIO

MessageLoopForIO::FileDescriptorWatcher::FileDescriptorWatcher()
    : fd_(-1),
      mode_(0),
      persistent_(false),
      watcher_(nullptr),
      loop_(nullptr),
      was_destroyed_(nullptr) {}

// Setting *was_destroyed_ tells whoever set that pointer that the watcher is gone.
MessageLoopForIO::FileDescriptorWatcher::~FileDescriptorWatcher() {
  StopWatchingFileDescriptor();
  if (was_destroyed_)
    *was_destroyed_ = true;
}

// A watcher that is not attached to any loop counts as stopped.
bool MessageLoopForIO::FileDescriptorWatcher::StopWatchingFileDescriptor() {
  if (!loop_)
    return true;
  return loop_->StopWatching(this);
}

MessageLoopForIO::MessageLoopForIO() : MessageLoop(TYPE_IO) {}

// The base destructor's Shutdown then finds nothing left.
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
  // The cast holds because the constructor gives every TYPE_IO loop a MessagePumpEpoll.
  return static_cast<internal::MessagePumpEpoll*>(pump())->Watch(this, fd, persistent, mode,
                                                                 controller, delegate);
}

bool MessageLoopForIO::StopWatching(FileDescriptorWatcher* controller) {
  return static_cast<internal::MessagePumpEpoll*>(pump())->StopWatching(controller);
}

}  // namespace base
