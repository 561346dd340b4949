#ifndef IPC_IPC_CHANNEL_H_
#define IPC_IPC_CHANNEL_H_

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ipc/ipc_message.h"

namespace IPC {

// A named, bidirectional message channel between two processes. The channel
// id names it; the pipe name is derived from the id; on this platform the pipe
// is an abstract Unix stream socket of the effective user.
class Channel {
 public:
  enum Mode {
    MODE_NONE = 0,
    MODE_SERVER = 1,
    MODE_CLIENT = 2,
  };

  // Bytes read from the socket at a time.
  static constexpr size_t kReadBufferSize = 4096;
  // A message whose bytes grow past this is refused and fails the channel.
  static constexpr size_t kMaximumMessageSize = 128 * 1024 * 1024;

  // Receives the channel's events on the listener's thread.
  class Listener {
   public:
    virtual ~Listener() {}
    virtual bool OnMessageReceived(const Message& message) = 0;
    virtual void OnChannelConnected(int32_t /*peer_pid*/) {}
    virtual void OnChannelError() {}
  };

  // "<pid>.<counter>.<random>", unique within and across processes.
  static std::string GenerateUniqueRandomChannelID();
  // [prefix "."] unique part "\" secret, the secret a random 1..2147483647.
  static std::string GenerateVerifiedChannelID(const std::string& prefix);

  // The pipe name of |channel_id|: "\\.\pipe\chrome." + the id, or, when the
  // id holds a backslash, + the text before it less its last character. The
  // secret (the int32 after the backslash, else 0) goes to |secret| if given.
  static std::string PipeName(const std::string& channel_id, int32_t* secret);
  // The decimal int32 after the first backslash of |channel_id|; 0 when there
  // is none or it is not a number.
  static int32_t ParseSecret(const std::string& channel_id);

  // Fills |addr| with the abstract socket address of |pipe_name| for the
  // effective user: NUL, the uid in decimal, "/", the pipe name. |len| is the
  // exact address length. False when the address does not fit.
  static bool SocketAddressForPipe(const std::string& pipe_name, sockaddr_un* addr,
                                   socklen_t* len);
};

}  // namespace IPC

#endif  // IPC_IPC_CHANNEL_H_
