// Channel ids, pipe names and socket addresses.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/rand_util.h"
#include "ipc/ipc_channel.h"
#include "objns/pipe_files.h"

namespace IPC {

namespace {

const char kPipePrefix[] = "\\\\.\\pipe\\chrome.";

// Keeps ids made by one process distinct even when the random part repeats; fetch_add gives each
// concurrent caller its own value.
std::atomic<unsigned> g_unique_id_counter{0};

}  // namespace

// Joins the pid, a per-process count and a random number, so the first id of process 1234 reads
// "1234.0.<random>"; three ints and two dots fit the 64-byte buffer.
std::string Channel::GenerateUniqueRandomChannelID() {
  char buf[64];
  unsigned counter = g_unique_id_counter.fetch_add(1);
  std::snprintf(buf, sizeof(buf), "%d.%u.%d", static_cast<int>(getpid()), counter,
                base::RandInt(0, INT_MAX));
  return buf;
}

// Zero is drawn again because ParseSecret returns 0 for an id with no usable secret, and a server
// channel whose secret is 0 does not check the client's hello.
std::string Channel::GenerateVerifiedChannelID(const std::string& prefix) {
  int secret;
  do {
    secret = base::RandInt(0, INT_MAX);
  } while (secret == 0);
  std::string id = prefix;
  if (!id.empty()) id.append(".");
  id.append(GenerateUniqueRandomChannelID());
  char buf[16];
  // The secret follows a backslash, so prefix "p" gives "p.<unique id>\<secret>"; the backslash,
  // at most ten digits of a non-negative int and the NUL fit the 16 bytes.
  std::snprintf(buf, sizeof(buf), "\\%d", secret);
  id.append(buf);
  return id;
}

// Returns 0 when there is no backslash, nothing after it, trailing non-digits, or a value outside
// int32, so 0 always means no secret.
int32_t Channel::ParseSecret(const std::string& channel_id) {
  size_t index = channel_id.find('\\');
  if (index == std::string::npos) return 0;
  const char* text = channel_id.c_str() + index + 1;
  if (*text == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || value < INT32_MIN ||
      value > INT32_MAX)
    return 0;
  return static_cast<int32_t>(value);
}

// |secret| may be null, in which case only the name is built; an id with no backslash is appended
// whole after the prefix.
std::string Channel::PipeName(const std::string& channel_id, int32_t* secret) {
  std::string name = kPipePrefix;
  size_t index = channel_id.find('\\');
  if (secret) *secret = ParseSecret(channel_id);
  if (index == std::string::npos) return name.append(channel_id);
  // The character right before the backslash is dropped as well.
  return name.append(channel_id, 0, index == 0 ? 0 : index - 1);
}

int Channel::SocketPathForPipe(const std::string& pipe_name, std::string* socket_path,
                               std::string* lock_path) {
  // The part after "\\.\pipe\"; a name without that prefix is used whole.
  static const char kPipeRoot[] = "\\\\.\\pipe\\";
  std::string part = pipe_name;
  // sizeof minus one is the root's length without its NUL, so only a leading root is cut and the
  // rest of the name is passed on.
  if (part.compare(0, sizeof kPipeRoot - 1, kPipeRoot) == 0) part.erase(0, sizeof kPipeRoot - 1);
  return objns::PipeFilePaths(part, socket_path, lock_path);
}

int Channel::SweepDeadPipes() {
  return objns::SweepUnheldLockFiles(objns::kPipeLockPrefix, objns::kPipeSocketPrefix);
}

int Channel::SocketAddressForPipe(const std::string& pipe_name, sockaddr_un* addr,
                                  socklen_t* len) {
  std::string path;
  if (int err = SocketPathForPipe(pipe_name, &path)) return err;
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.data(), path.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return 0;
}

}  // namespace IPC
