/*
 * Maps a pipe name to its socket file and lock file in the runtime folder, and finds which process
 * listens on the socket. Both paths come from NamePath. PipeListener connects to the socket and
 * reads the peer's credentials.
 */
#include "objns/pipe_files.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "objns/object_namespace.h"

namespace objns {

const char kPipeSocketPrefix[] = "pipe.";
const char kPipeLockPrefix[] = "pipelock.";

int PipeFilePaths(const std::string& part, std::string* socket_path, std::string* lock_path) {
  if (int err = NamePath(kPipeSocketPrefix, part, socket_path)) return err;
  if (lock_path) {
    // NamePath always puts a "/" after the folder, so the lock file lands in the same folder as
    // the socket. Only the socket path's length is checked.
    const size_t slash = socket_path->rfind('/');
    *lock_path = socket_path->substr(0, slash + 1) + kPipeLockPrefix + EncodeName(part);
  }
  return 0;
}

pid_t PipeListener(const std::string& part) {
  std::string socket_path, lock_path;
  if (PipeFilePaths(part, &socket_path, &lock_path) != 0) return 0;
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // NamePath limits the path to kMaxNamePath bytes, so the zeroed last byte stays as the
  // terminating NUL.
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  pid_t pid = 0;
  ucred cred;
  socklen_t len = sizeof cred;
  // A live server end waits in its listen backlog for this connection's
  // turn; the credentials are those of the process that listens.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
    pid = cred.pid;
  ::close(fd);
  // The result is 0 when the path, the socket, the connect or the credential query fails.
  return pid;
}

}  // namespace objns
