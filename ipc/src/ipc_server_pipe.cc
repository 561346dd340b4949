// The listening end of a pipe name.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "ipc/ipc_channel.h"
#include "ipc/ipc_channel_handle.h"

namespace IPC {

namespace {

// Sweeping the runtime folder for dead servers' files costs a lock try per
// pipe in it (some microseconds each), and a server makes a worker end for
// every client: a sweep with each would make a burst of N clients cost N^2
// tries on the server's main thread. So the named main end of a server host,
// made once per host, always sweeps; other ends sweep at most once per this
// interval in a process. Dead files harm nothing but the folder's size, so
// they may wait that long.
constexpr int64_t kSweepIntervalMs = 10000;
std::atomic<int64_t> g_next_sweep_ms{0};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whether a server end opened now sweeps.
bool SweepDue(bool main_end) {
  const int64_t now = NowMs();
  int64_t next = g_next_sweep_ms.load(std::memory_order_relaxed);
  if (main_end) {
    g_next_sweep_ms.store(now + kSweepIntervalMs, std::memory_order_relaxed);
    return true;
  }
  return now >= next && g_next_sweep_ms.compare_exchange_strong(next, now + kSweepIntervalMs,
                                                                std::memory_order_relaxed);
}

}  // namespace

ServerPipe::ServerPipe(const std::string& pipe_name, bool serves_in_turns)
    : pipe_name_(pipe_name), serves_in_turns_(serves_in_turns) {}

ServerPipe::~ServerPipe() {
  if (fd_ < 0) return;
  // The socket file and the lock file go with the server end, so that the
  // runtime folder does not fill with past worker channels.
  ::unlink(socket_path_.c_str());
  ::close(fd_);
  lock_file_.Remove();
}

int ServerPipe::fd() {
  base::AutoLock hold(lock_);
  return fd_;
}

int ServerPipe::Open() {
  {
    base::AutoLock hold(lock_);
    opened_.wait(lock_, [this] { return !opening_; });
    if (fd_ >= 0) return 0;
    opening_ = true;
  }
  int fd = -1;
  const int err = OpenPipe(&fd);
  {
    base::AutoLock hold(lock_);
    opening_ = false;
    if (!err) fd_ = fd;
  }
  opened_.notify_all();
  return err;
}

int ServerPipe::OpenPipe(int* fd) {
  if (SweepDue(serves_in_turns_)) Channel::SweepDeadPipes();
  sockaddr_un addr;
  socklen_t len = 0;
  std::string lock_path;
  if (int err = Channel::SocketPathForPipe(pipe_name_, &socket_path_, &lock_path)) return err;
  if (int err = Channel::SocketAddressForPipe(pipe_name_, &addr, &len)) return err;
  if (int err = lock_file_.Take(lock_path)) return err == EWOULDBLOCK ? EADDRINUSE : err;
  // The lock is ours: a socket file left here is a dead server's.
  ::unlink(socket_path_.c_str());
  *fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (*fd < 0 || ::bind(*fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(*fd, SOMAXCONN) != 0) {
    int err = errno;
    if (*fd >= 0) {
      ::close(*fd);
      ::unlink(socket_path_.c_str());
    }
    lock_file_.Remove();
    return err;
  }
  return 0;
}

}  // namespace IPC
