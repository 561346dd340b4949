#include "message_pump.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace base {
namespace internal {

namespace {

std::chrono::steady_clock::time_point ToSteady(TimeTicks t) {
  // TimeTicks and steady_clock both read CLOCK_MONOTONIC.
  return std::chrono::steady_clock::time_point(
      std::chrono::microseconds(t.ToInternalValue()));
}

}  // namespace

template <typename Ready>
bool MessagePump::IdleSpin::Spin(TimeTicks deadline, Ready ready) {
  idle_start_ = TimeTicks::Now();
  if (last_idle_ > TimeDelta::FromMicroseconds(kSoonMicroseconds))
    return false;
  TimeTicks end = idle_start_ + TimeDelta::FromMicroseconds(kSpinMicroseconds);
  if (!deadline.is_null() && deadline < end)
    end = deadline;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready())
        return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (TimeTicks::Now() >= end)
      return false;
    sched_yield();
  }
}

MessagePumpDefault::MessagePumpDefault() : work_scheduled_(false), sleeping_(false) {}

void MessagePumpDefault::ScheduleWork() {
  if (work_scheduled_.exchange(true))
    return;  // the loop has not taken the last one yet
  if (sleeping_.load()) {
    // Taking the lock orders this after the loop's last look at the flag; the
    // notification comes after it is released, so the woken loop does not
    // block on it at once. The pump lives as long as its loop, which outlives
    // every post.
    { std::lock_guard<std::mutex> hold(lock_); }
    cv_.notify_one();
  }
}

void MessagePumpDefault::Wait(bool block, TimeTicks deadline) {
  if (work_scheduled_.exchange(false) || !block)
    return;
  if (spin_.Spin(deadline, [this] { return work_scheduled_.load(); })) {
    spin_.Done();
    work_scheduled_.store(false);
    return;
  }
  std::unique_lock<std::mutex> hold(lock_);
  sleeping_.store(true);
  while (!work_scheduled_.load()) {
    if (deadline.is_null()) {
      cv_.wait(hold);
    } else if (cv_.wait_until(hold, ToSteady(deadline)) == std::cv_status::timeout) {
      break;
    }
  }
  sleeping_.store(false);
  spin_.Done();
  work_scheduled_.store(false);
}

MessagePumpEpoll::MessagePumpEpoll() : work_scheduled_(false), sleeping_(false) {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_fd_ < 0 || wake_fd_ < 0) {
    perror("message loop: epoll/eventfd");
    abort();  // a loop that cannot wait cannot work
  }
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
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
  close(wake_fd_);
  close(epoll_fd_);
}

void MessagePumpEpoll::ScheduleWork() {
  if (work_scheduled_.exchange(true) || !sleeping_.load())
    return;
  const uint64_t one = 1;
  // EAGAIN means the counter is already non-zero: the loop is woken anyway.
  while (write(wake_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

bool MessagePumpEpoll::Poll(int timeout_ms) {
  struct epoll_event events[64];
  const int n = epoll_wait(epoll_fd_, events, 64, timeout_ms);
  bool dispatched = false;
  for (int i = 0; i < n; ++i) {
    const int fd = events[i].data.fd;
    if (fd == wake_fd_) {
      uint64_t value;
      while (read(wake_fd_, &value, sizeof(value)) < 0 && errno == EINTR) {
      }
      continue;
    }
    Dispatch(fd, events[i].events);
    dispatched = true;
  }
  return dispatched;
}

void MessagePumpEpoll::Wait(bool block, TimeTicks deadline) {
  if (work_scheduled_.exchange(false) || !block) {
    Poll(0);
    return;
  }
  // Descriptors and posts both end the spin.
  if (spin_.Spin(deadline, [this] { return Poll(0) || work_scheduled_.load(); })) {
    spin_.Done();
    work_scheduled_.store(false);
    return;
  }
  int timeout_ms = -1;
  if (!deadline.is_null()) {
    const int64 ms = (deadline - TimeTicks::Now()).InMillisecondsRoundedUp();
    timeout_ms = static_cast<int>(std::max<int64>(0, std::min<int64>(ms, 24 * 3600 * 1000)));
  }
  sleeping_.store(true);
  if (!work_scheduled_.load())
    Poll(timeout_ms);
  sleeping_.store(false);
  spin_.Done();
  work_scheduled_.store(false);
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
