#include "message_pump.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace base {
namespace internal {

namespace {

int64_t NowMicros() { return TimeTicks::Now().ToInternalValue(); }

int AllowedCpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) != 0)
    return 1;
  return std::max(1, CPU_COUNT(&set));
}

long Futex(std::atomic<int>* word, int op, int value, const struct timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<int*>(word), op, value, timeout, nullptr,
                 FUTEX_BITSET_MATCH_ANY);
}

// Rounds of looks at the state word between the other looks and clock reads
// of a spin (about a microsecond).
constexpr int kLooksPerRound = 64;
// A yield that returns later than this ran another thread.
constexpr int64_t kYieldGaveWay = 5;  // us
// The eventfd's counter is read once in this many sleeps, so it can never fill.
constexpr unsigned kSleepsPerDrain = 1u << 16;

}  // namespace

// Processors

Processors::Processors(int cpus)
    : ask_system_(cpus <= 0),
      loadavg_fd_(open("/proc/loadavg", O_RDONLY | O_CLOEXEC)),
      stat_fd_(open("/proc/stat", O_RDONLY | O_CLOEXEC)) {
  SetCpus(ask_system_ ? AllowedCpus() : cpus);
}

Processors::~Processors() {
  if (loadavg_fd_ >= 0) close(loadavg_fd_);
  if (stat_fd_ >= 0) close(stat_fd_);
}

Processors& Processors::Process() {
  static Processors* processors = new Processors;  // outlives every loop, also at exit
  return *processors;
}

void Processors::SetCpus(int cpus) {
  cpus_.store(cpus, std::memory_order_relaxed);
  cap_.store(std::max(0, (cpus - 1) / 2), std::memory_order_relaxed);
}

namespace {

// The start of the /proc file open at |fd| as a string; false when unread.
template <size_t N>
bool ReadStart(int fd, char (&text)[N]) {
  const ssize_t n = fd < 0 ? -1 : pread(fd, text, N - 1, 0);
  if (n <= 0) return false;
  text[n] = 0;
  return true;
}

}  // namespace

int Processors::RunnableThreads() {
  // "0.20 0.18 0.12 3/456 7890": the fourth field counts the runnable ones.
  char text[128];
  if (!ReadStart(loadavg_fd_, text)) return -1;
  double load[3];
  int runnable = -1;
  if (sscanf(text, "%lf %lf %lf %d/", &load[0], &load[1], &load[2], &runnable) != 4) return -1;
  return runnable;
}

int64_t Processors::StealTime() {
  // "cpu  user nice system idle iowait irq softirq steal ...".
  char text[256];
  if (!ReadStart(stat_fd_, text)) return -1;
  long long field[8];
  if (sscanf(text, "cpu %lld %lld %lld %lld %lld %lld %lld %lld", &field[0], &field[1], &field[2],
             &field[3], &field[4], &field[5], &field[6], &field[7]) != 8)
    return -1;
  return field[7];
}

void Processors::Check(int64_t now) {
  // One thread checks; the others go on with what is known.
  int64_t checked_at = checked_at_.load(std::memory_order_relaxed);
  const int64_t until = short_until_.load(std::memory_order_relaxed);
  const bool due = now - checked_at >= kCheckEvery || (now >= until && checked_at < until);
  if (!due || !checked_at_.compare_exchange_strong(checked_at, now, std::memory_order_relaxed))
    return;
  if (ask_system_ && now - cpus_read_at_.load(std::memory_order_relaxed) >= 1000000) {
    cpus_read_at_.store(now, std::memory_order_relaxed);
    SetCpus(AllowedCpus());
  }
  const int runnable = RunnableThreads();
  const int64_t steal = StealTime();
  const int64_t last_steal = steal_.exchange(steal, std::memory_order_relaxed);
  const bool crowded =
      runnable - looking_.load(std::memory_order_relaxed) > cpus_.load(std::memory_order_relaxed);
  const bool stolen = steal >= 0 && last_steal >= 0 && steal > last_steal;
  if ((crowded || stolen) && now >= short_until_.load(std::memory_order_relaxed))
    short_until_.store(now + kHold, std::memory_order_relaxed);
}

bool Processors::TakeSlot(int64_t now) {
  if (Short(now)) return false;
  if (looking_.fetch_add(1, std::memory_order_relaxed) < cap()) return true;
  looking_.fetch_sub(1, std::memory_order_relaxed);
  return false;
}

// IdleSpin

namespace {

// Looking suits threads under the normal or batch policy only, and the host
// may turn it off altogether.
bool LookingOff() {
  static const bool off_by_host = [] {
    const char* setting = std::getenv("ORVANE_IPC_SPIN");
    return setting && std::strcmp(setting, "0") == 0;
  }();
  const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  return off_by_host || (policy != SCHED_OTHER && policy != SCHED_BATCH);
}

}  // namespace

IdleSpin::IdleSpin(Processors* processors) : processors_(processors), off_(LookingOff()) {}

int64_t IdleSpin::Plan(int64_t now) {
  idle_start_ = now;
  if (off_) return 0;
  if (spinning_pays()) {
    int64_t longest = 0;
    for (int i = 0; i < kWindow; ++i)
      if (lengths_[i] <= kShortIdle) longest = std::max<int64_t>(longest, lengths_[i]);
    return std::max<int64_t>(2 * longest, 1);
  }
  if (dense() && now % kTryEvery < kTryLength) return kShortIdle;
  return 0;
}

void IdleSpin::Done(int64_t now) {
  const int64_t idle = now - idle_start_;
  short_ = (short_ << 1) | (idle <= kShortIdle ? 1u : 0u);
  dense_ = (dense_ << 1) | (idle <= kDense ? 1u : 0u);
  lengths_[next_] = static_cast<int32_t>(std::min<int64_t>(idle, INT32_MAX));
  next_ = (next_ + 1) % kWindow;
}

// MessagePump

template <typename Look>
bool MessagePump::Spin(TimeTicks deadline, Look look) {
  const int64_t start = NowMicros();
  const int64_t limit = spin_.Plan(start);
  if (limit <= 0) return false;
  if (!spin_.processors()->TakeSlot(start)) return false;
  bool found = false;
  int64_t end = start + limit;
  if (!deadline.is_null()) end = std::min(end, deadline.ToInternalValue());
  int64_t next_yield = start + IdleSpin::kYieldEvery;
  for (;;) {
    for (int i = 0; i < kLooksPerRound && !found; ++i) {
      found = queue_.work_scheduled();
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (found || look()) {
      found = true;
      break;
    }
    int64_t now = NowMicros();
    if (now >= end) break;
    if (now >= next_yield) {
      sched_yield();
      next_yield = NowMicros() + IdleSpin::kYieldEvery;
      // A yield that took this long let a thread run that was waiting for
      // this processor: looking on would take it from that one.
      if (next_yield - now > IdleSpin::kYieldEvery + kYieldGaveWay) break;
    }
  }
  spin_.processors()->ReleaseSlot();
  return found;
}

void MessagePump::Done(bool slept) {
  const int64_t now = NowMicros();
  spin_.Done(now);
  if (slept) background_.Woke(now);
}

void MessagePump::StartBackground() { background_.Start(); }

// BackgroundPolicy

const char BackgroundPolicy::kVariable[] = "ORVANE_IPC_BATCH_POLICY";

bool BackgroundPolicy::MayGoBatch() {
  const char* setting = std::getenv(kVariable);
  if (setting && std::strcmp(setting, "0") == 0) return false;
  const int policy = sched_getscheduler(0);
  if (policy < 0 || (policy & ~SCHED_RESET_ON_FORK) != SCHED_OTHER) return false;
  reset_on_fork_ = policy & SCHED_RESET_ON_FORK;
  return true;
}

void BackgroundPolicy::Switch() {
  // A refused change leaves the thread as it is, and stops trying.
  if (SetBatch(!batch_))
    batch_ = !batch_;
  else
    allowed_ = false;
}

bool BackgroundPolicy::SetBatch(bool batch) {
  // Only ever between SCHED_OTHER, which the thread inherited, and
  // SCHED_BATCH; the nice value is the thread's own and stays.
  struct sched_param param = {};
  return sched_setscheduler(0, (batch ? SCHED_BATCH : SCHED_OTHER) | reset_on_fork_, &param) == 0;
}

// MessagePumpDefault

void MessagePumpDefault::Wait(bool block, TimeTicks deadline) {
  if (queue_.TakeWork() || !block)
    return;
  if (Spin(deadline, [] { return false; })) {
    queue_.TakeWork();
    Done(false);
    return;
  }
  const bool slept = queue_.PrepareToSleep();
  if (slept) {
    struct timespec until;
    if (!deadline.is_null()) {
      const int64 us = deadline.ToInternalValue();
      until.tv_sec = static_cast<time_t>(us / 1000000);
      until.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    }
    // Returns when woken, on a signal, at the deadline, or at once when the
    // state has already changed.
    while (queue_.sleeping()) {
      if (!deadline.is_null() && TimeTicks::Now() >= deadline)
        break;
      Futex(queue_.state_word(), FUTEX_WAIT_BITSET_PRIVATE, IncomingTaskQueue::kSleeping,
            deadline.is_null() ? nullptr : &until);
    }
  }
  // Work scheduled from here on finds the loop awake; what came before is in
  // the queue, which the loop looks at next.
  queue_.TakeWork();
  Done(slept);
}

// MessagePumpEpoll

MessagePumpEpoll::MessagePumpEpoll(IncomingTaskQueue* queue)
    : MessagePump(queue), wake_fd_(queue->wake_fd()) {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0 || wake_fd_ < 0) {
    perror("message loop: epoll");
    abort();  // a loop that cannot wait cannot work
  }
  // Edge-triggered: every write reports once, and the counter need not be
  // read back after each wake-up.
  struct epoll_event ev = {};
  ev.events = EPOLLIN | EPOLLET;
  ev.data.fd = wake_fd_;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev) != 0) {
    perror("message loop: epoll_ctl");
    abort();
  }
}

MessagePumpEpoll::~MessagePumpEpoll() {
  // Watches that outlive the loop become inert.
  for (auto& entry : watches_) {
    for (Controller* c : entry.second) {
      loop_of(c) = nullptr;
      watcher_of(c) = nullptr;
      fd_of(c) = -1;
    }
  }
  // The eventfd is the queue's, which may outlive the loop.
  close(epoll_fd_);
}

bool MessagePumpEpoll::Poll(int timeout_ms) {
  struct epoll_event events[64];
  const int n = epoll_wait(epoll_fd_, events, 64, timeout_ms);
  bool dispatched = false;
  for (int i = 0; i < n; ++i) {
    const int fd = events[i].data.fd;
    if (fd == wake_fd_)
      continue;
    Dispatch(fd, events[i].events);
    dispatched = true;
  }
  return dispatched;
}

void MessagePumpEpoll::Wait(bool block, TimeTicks deadline) {
  if (queue_.TakeWork() || !block) {
    Poll(0);
    return;
  }
  // Descriptors and posts both end the spin; descriptors cost a system call
  // to look at, so they are looked at once a round.
  if (Spin(deadline, [this] { return Poll(0); })) {
    queue_.TakeWork();
    Done(false);
    return;
  }
  int timeout_ms = -1;
  if (!deadline.is_null()) {
    const int64 ms = (deadline - TimeTicks::Now()).InMillisecondsRoundedUp();
    timeout_ms = static_cast<int>(std::max<int64>(0, std::min<int64>(ms, 24 * 3600 * 1000)));
  }
  const bool slept = queue_.PrepareToSleep();
  if (slept) {
    if (++sleeps_since_drain_ >= kSleepsPerDrain) {
      sleeps_since_drain_ = 0;
      uint64_t value;
      while (read(wake_fd_, &value, sizeof(value)) < 0 && errno == EINTR) {
      }
    }
    Poll(timeout_ms);
  }
  queue_.TakeWork();
  Done(slept);
}

bool MessagePumpEpoll::UpdateInterest(int fd, const Watchers& watchers, bool existed) {
  int mode = 0;
  for (Controller* c : watchers)
    mode |= mode_of(c);
  struct epoll_event ev = {};
  uint32_t interest = 0;
  if (mode & MessageLoopForIO::WATCH_READ)
    interest |= EPOLLIN | EPOLLRDHUP;
  if (mode & MessageLoopForIO::WATCH_WRITE)
    interest |= EPOLLOUT;
  ev.events = interest;
  ev.data.fd = fd;
  if (watchers.empty())
    return epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, &ev) == 0;
  return epoll_ctl(epoll_fd_, existed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool MessagePumpEpoll::IsWatching(int fd, Controller* controller) const {
  auto it = watches_.find(fd);
  if (it == watches_.end())
    return false;
  return std::find(it->second.begin(), it->second.end(), controller) != it->second.end();
}

bool MessagePumpEpoll::Watch(MessageLoopForIO* loop, int fd, bool persistent, int mode,
                             Controller* controller, MessageLoopForIO::Watcher* delegate) {
  if (fd < 0 || fd == wake_fd_ || fd == epoll_fd_ || !controller || !delegate ||
      (mode & MessageLoopForIO::WATCH_READ_WRITE) == 0)
    return false;
  // A controller watches one descriptor; moving it ends the old watch.
  if (loop_of(controller) && fd_of(controller) != fd)
    controller->StopWatchingFileDescriptor();

  auto it = watches_.find(fd);
  const bool existed = it != watches_.end();
  Watchers updated = existed ? it->second : Watchers();
  const bool already = std::find(updated.begin(), updated.end(), controller) != updated.end();
  const int old_mode = already ? mode_of(controller) : 0;
  const int old_persistent = already ? persistent_of(controller) : false;

  mode_of(controller) = old_mode | mode;
  persistent_of(controller) = persistent;
  if (!already)
    updated.push_back(controller);
  if (!UpdateInterest(fd, updated, existed)) {
    if (already) {
      mode_of(controller) = old_mode;
      persistent_of(controller) = old_persistent;
    } else {
      mode_of(controller) = 0;
    }
    return false;
  }
  watcher_of(controller) = delegate;
  fd_of(controller) = fd;
  loop_of(controller) = loop;
  watches_[fd] = std::move(updated);
  return true;
}

bool MessagePumpEpoll::StopWatching(Controller* controller) {
  const int fd = fd_of(controller);
  auto it = watches_.find(fd);
  if (it != watches_.end()) {
    Watchers& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), controller), list.end());
    // A descriptor closed by its owner has already left the epoll set; the
    // failure of the update is then expected and harmless.
    UpdateInterest(fd, list, true);
    if (list.empty())
      watches_.erase(it);
  }
  loop_of(controller) = nullptr;
  watcher_of(controller) = nullptr;
  fd_of(controller) = -1;
  mode_of(controller) = 0;
  return true;
}

void MessagePumpEpoll::Dispatch(int fd, uint32_t events) {
  auto it = watches_.find(fd);
  if (it == watches_.end())
    return;
  // Callbacks may add, stop or destroy watches: work on a copy and check each
  // controller again before every call.
  const Watchers snapshot = it->second;
  const bool readable = events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP);
  const bool writable = events & (EPOLLOUT | EPOLLHUP | EPOLLERR);
  for (Controller* c : snapshot) {
    if (!IsWatching(fd, c))
      continue;
    const int mode = mode_of(c);
    const bool call_write = writable && (mode & MessageLoopForIO::WATCH_WRITE);
    const bool call_read = readable && (mode & MessageLoopForIO::WATCH_READ);
    if (!call_write && !call_read)
      continue;
    MessageLoopForIO::Watcher* delegate = watcher_of(c);
    const bool persistent = persistent_of(c);
    if (!persistent)
      StopWatching(c);
    bool destroyed = false;
    was_destroyed_of(c) = &destroyed;
    if (call_write)
      delegate->OnFileCanWriteWithoutBlocking(fd);
    if (destroyed)
      continue;
    // A persistent watch that a write callback ended or narrowed gets no read.
    if (call_read &&
        (!persistent || (IsWatching(fd, c) && (mode_of(c) & MessageLoopForIO::WATCH_READ))))
      delegate->OnFileCanReadWithoutBlocking(fd);
    if (!destroyed)
      was_destroyed_of(c) = nullptr;
  }
}

}  // namespace internal
}  // namespace base
