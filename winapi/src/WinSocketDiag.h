// The kernel's socket diagnostics, asked about one abstract Unix socket.
#pragma once

#include <sys/types.h>

#include <string>

namespace winapi_internal {

// What the kernel knows of the stream socket bound at an abstract address.
struct AbstractSocketInfo {
  bool found = false;      // a stream socket is bound there
  bool listening = false;  // and it listens
  bool has_uid = false;    // the kernel told its owner
  uid_t uid = 0;           // the owner: the effective uid that made the socket
};

// Looks up the stream socket bound at NUL + |name| (exact length) through
// NETLINK_SOCK_DIAG, without connecting to it, so that the socket's listen
// queue never holds a connection of ours. 0 with |*info| filled, or the errno
// of the query.
int FindAbstractSocket(const std::string& name, AbstractSocketInfo* info);

}  // namespace winapi_internal
