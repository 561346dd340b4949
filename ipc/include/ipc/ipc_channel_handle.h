#ifndef IPC_IPC_CHANNEL_HANDLE_H_
#define IPC_IPC_CHANNEL_HANDLE_H_

#include <condition_variable>
#include <string>

#include "base/lock.h"
#include "base/ref_counted.h"
#include "objns/object_namespace.h"

namespace IPC {

// The listening end of one pipe name: the lock that makes it the only server
// end of the name, the socket file in the runtime folder and the listening
// socket. The last reference closes it: the socket file and the lock file go
// with it.
//
// A pipe that serves in turns outlives the channels that serve its name one
// after another: the name stays bound between them, each channel takes one
// peer for a bounded turn, and connections that arrive meanwhile wait in the
// listen backlog for the next channel. Any other pipe has one channel, which
// takes one peer and turns every further one away at once.
class ServerPipe : public base::RefCountedThreadSafe<ServerPipe> {
 public:
  ServerPipe(const std::string& pipe_name, bool serves_in_turns);
  bool serves_in_turns() const { return serves_in_turns_; }

  // Opens the pipe unless it is open: takes the lock, replaces a socket file
  // that a dead server left, binds and listens. 0, or the errno of the
  // failure (EADDRINUSE while another server end holds the name,
  // objns::kLockGaveUp when its lock file kept being removed under it).
  // Done under no lock (taking the lock file may wait out a sweep); a
  // second caller meanwhile waits for the first one's outcome.
  int Open();
  // The listening socket, -1 until opened.
  int fd();

 private:
  friend class base::RefCountedThreadSafe<ServerPipe>;
  ~ServerPipe();

  const std::string pipe_name_;
  const bool serves_in_turns_;
  // Opens the pipe; |fd| is the listening socket.
  int OpenPipe(int* fd);

  base::Lock lock_;
  int fd_ = -1;
  // An Open is under way; the others wait on |opened_|.
  bool opening_ = false;
  std::condition_variable_any opened_;
  // Written by the one Open under way.
  objns::LockFile lock_file_;
  std::string socket_path_;
};

// What a channel opens: its id, and for a server end the pipe it serves. A
// plain id gives a server end a pipe of its own.
struct ChannelHandle {
  ChannelHandle(const std::string& name) : name(name) {}  // NOLINT: plain ids convert
  ChannelHandle(const char* name) : name(name) {}         // NOLINT
  ChannelHandle(const std::string& name, ServerPipe* pipe) : name(name), pipe(pipe) {}

  std::string name;
  scoped_refptr<ServerPipe> pipe;
};

}  // namespace IPC

#endif  // IPC_IPC_CHANNEL_HANDLE_H_
