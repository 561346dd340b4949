// Abstract Unix sockets looked up through the kernel's socket diagnostics.
#include "WinSocketDiag.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace winapi_internal {

namespace {

// Reads the attributes of one socket of the dump into |info| when it is the
// stream socket bound at |address| (NUL + name).
void Match(const unix_diag_msg* diag, size_t length, const std::string& address,
           AbstractSocketInfo* info) {
  if (diag->udiag_type != SOCK_STREAM) return;
  bool named = false;
  bool has_uid = false;
  uint32_t uid = 0;
  const char* base = reinterpret_cast<const char*>(diag);
  for (size_t offset = NLMSG_ALIGN(sizeof *diag); offset + sizeof(rtattr) <= length;) {
    const auto* attr = reinterpret_cast<const rtattr*>(base + offset);
    if (attr->rta_len < sizeof(rtattr) || attr->rta_len > length - offset) break;
    const char* data = base + offset + RTA_LENGTH(0);
    const size_t size = attr->rta_len - RTA_LENGTH(0);
    if (attr->rta_type == UNIX_DIAG_NAME) {
      named = size == address.size() && std::memcmp(data, address.data(), size) == 0;
    } else if (attr->rta_type == UNIX_DIAG_UID && size >= sizeof uid) {
      std::memcpy(&uid, data, sizeof uid);
      has_uid = true;
    }
    offset += RTA_ALIGN(attr->rta_len);
  }
  if (!named) return;
  // Only one stream socket is bound at a name; a listening one is the holder.
  if (info->found && info->listening) return;
  info->found = true;
  info->listening = diag->udiag_state == TCP_LISTEN;
  info->has_uid = has_uid;
  info->uid = uid;
}

}  // namespace

int FindAbstractSocket(const std::string& name, AbstractSocketInfo* info) {
  *info = AbstractSocketInfo();
  const std::string address = std::string(1, '\0') + name;
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return errno;
  // Bound sockets that listen, and those that do not (yet): connections in
  // a listen queue carry the listener's name too, but they are established.
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } message;
  std::memset(&message, 0, sizeof message);
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = AF_UNIX;
  message.request.udiag_states = (1u << TCP_LISTEN) | (1u << TCP_CLOSE);
  message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
  sockaddr_nl kernel;
  std::memset(&kernel, 0, sizeof kernel);
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != ssize_t(sizeof message)) {
    int err = errno;
    ::close(fd);
    return err;
  }
  // The kernel fills each part of the dump to the size of the reads it sees,
  // up to 32 KiB.
  std::vector<char> buffer(32 * 1024);
  int err = 0;
  for (bool done = false; !done && !err;) {
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    if (got == 0) {
      err = EPROTO;
      break;
    }
    const size_t total = size_t(got);
    for (size_t offset = 0; offset + sizeof(nlmsghdr) <= total && !done && !err;) {
      const auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data() + offset);
      if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > total - offset) {
        err = EPROTO;
        break;
      }
      offset += NLMSG_ALIGN(header->nlmsg_len);
      if (header->nlmsg_type == NLMSG_DONE) {
        done = true;
      } else if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        err = header->nlmsg_len >= NLMSG_LENGTH(sizeof *error) && error->error ? -error->error
                                                                                : EPROTO;
      } else if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                 header->nlmsg_len >= NLMSG_LENGTH(sizeof(unix_diag_msg))) {
        Match(static_cast<const unix_diag_msg*>(NLMSG_DATA(header)),
              header->nlmsg_len - NLMSG_HDRLEN, address, info);
      }
    }
  }
  ::close(fd);
  return err;
}

}  // namespace winapi_internal
