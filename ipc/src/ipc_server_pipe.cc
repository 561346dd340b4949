// The listening end of a pipe name.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "ipc/ipc_channel.h"
#include "ipc/ipc_channel_handle.h"

namespace IPC {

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
  base::AutoLock hold(lock_);
  if (fd_ >= 0) return 0;
  sockaddr_un addr;
  socklen_t len = 0;
  std::string lock_path;
  if (int err = Channel::SocketPathForPipe(pipe_name_, &socket_path_, &lock_path)) return err;
  if (int err = Channel::SocketAddressForPipe(pipe_name_, &addr, &len)) return err;
  if (int err = lock_file_.Take(lock_path)) return err == EWOULDBLOCK ? EADDRINUSE : err;
  // The lock is ours: a socket file left here is a dead server's.
  ::unlink(socket_path_.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    if (fd >= 0) {
      ::close(fd);
      ::unlink(socket_path_.c_str());
    }
    lock_file_.Remove();
    return err;
  }
  fd_ = fd;
  return 0;
}

}  // namespace IPC
