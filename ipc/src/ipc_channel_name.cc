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

namespace IPC {

namespace {

const char kPipePrefix[] = "\\\\.\\pipe\\chrome.";

std::atomic<unsigned> g_unique_id_counter{0};

}  // namespace

std::string Channel::GenerateUniqueRandomChannelID() {
  char buf[64];
  unsigned counter = g_unique_id_counter.fetch_add(1);
  std::snprintf(buf, sizeof(buf), "%d.%u.%d", static_cast<int>(getpid()), counter,
                base::RandInt(0, INT_MAX));
  return buf;
}

std::string Channel::GenerateVerifiedChannelID(const std::string& prefix) {
  int secret;
  do {
    secret = base::RandInt(0, INT_MAX);
  } while (secret == 0);
  std::string id = prefix;
  if (!id.empty()) id.append(".");
  id.append(GenerateUniqueRandomChannelID());
  char buf[16];
  std::snprintf(buf, sizeof(buf), "\\%d", secret);
  id.append(buf);
  return id;
}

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

std::string Channel::PipeName(const std::string& channel_id, int32_t* secret) {
  std::string name = kPipePrefix;
  size_t index = channel_id.find('\\');
  if (secret) *secret = ParseSecret(channel_id);
  if (index == std::string::npos) return name.append(channel_id);
  // The character right before the backslash is dropped as well.
  return name.append(channel_id, 0, index == 0 ? 0 : index - 1);
}

bool Channel::SocketAddressForPipe(const std::string& pipe_name, sockaddr_un* addr,
                                   socklen_t* len) {
  std::string text = std::to_string(geteuid());
  text.append("/").append(pipe_name);
  if (1 + text.size() > sizeof(addr->sun_path)) return false;
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  addr->sun_path[0] = '\0';
  std::memcpy(addr->sun_path + 1, text.data(), text.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  return true;
}

}  // namespace IPC
