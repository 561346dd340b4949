/*
 * Checks the channel naming rules. Generated ids have the form pid.counter.random, with an
 * optional backslash and secret. The tests also cover how an id maps to a pipe name and secret,
 * and how a pipe name maps to a socket file, a lock file and a Unix socket address in the runtime
 * folder named by an environment variable.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/un.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "ipc/ipc_channel.h"

namespace {

// Splits "<pid>.<counter>.<random>[\<secret>]" into its decimal parts;
// empty when the text has another form.
std::vector<long long> IdParts(const std::string& id, bool with_secret) {
  // For "12.3.45\\6" with a secret, the first two parts end at '.', the third at the backslash and
  // the fourth at the end, giving {12, 3, 45, 6}. Without a secret the third part runs to the end,
  // so any backslash fails the digit check.
  std::vector<long long> parts;
  size_t pos = 0;
  for (int i = 0; i < (with_secret ? 4 : 3); ++i) {
    char sep = i < 2 ? '.' : '\\';
    size_t end = i == (with_secret ? 3 : 2) ? id.size() : id.find(sep, pos);
    // A missing separator, an empty part or more than 10 digits gives the empty result; the cap
    // also keeps stoll within range.
    if (end == std::string::npos || end == pos || end - pos > 10) return {};
    for (size_t k = pos; k < end; ++k)
      if (id[k] < '0' || id[k] > '9') return {};
    parts.push_back(std::stoll(id.substr(pos, end - pos)));
    pos = end + 1;
  }
  return parts;
}

TEST(ChannelNameTest, GeneratedIdHasPidCounterRandomAndSecret) {
  std::string a = IPC::Channel::GenerateVerifiedChannelID("");
  std::string b = IPC::Channel::GenerateVerifiedChannelID("");
  std::vector<long long> pa = IdParts(a, true), pb = IdParts(b, true);
  ASSERT_EQ(pa.size(), 4u) << a;
  ASSERT_EQ(pb.size(), 4u) << b;
  EXPECT_EQ(pa[0], getpid());
  // Two calls in a row are expected to differ by exactly one in the counter part.
  EXPECT_EQ(pb[1], pa[1] + 1);
  EXPECT_LE(pa[2], INT_MAX);
  // The secret must lie in 1..INT_MAX, and ParseSecret must read back the same value.
  EXPECT_GE(pa[3], 1);
  EXPECT_LE(pa[3], INT_MAX);
  EXPECT_EQ(IPC::Channel::ParseSecret(a), pa[3]);

  std::string prefixed = IPC::Channel::GenerateVerifiedChannelID("pre");
  // With a prefix, the id starts with the prefix, a dot and the pid.
  EXPECT_EQ(prefixed.rfind("pre." + std::to_string(getpid()) + ".", 0), 0u) << prefixed;
}

TEST(ChannelNameTest, UniqueIdsCarryTheCounterInOrder) {
  std::string a = IPC::Channel::GenerateUniqueRandomChannelID();
  std::string b = IPC::Channel::GenerateUniqueRandomChannelID();
  std::vector<long long> pa = IdParts(a, false), pb = IdParts(b, false);
  ASSERT_EQ(pa.size(), 3u) << a;
  ASSERT_EQ(pb.size(), 3u) << b;
  EXPECT_EQ(pa[0], getpid());
  // Unique ids carry no secret but follow the same pid and counter rules.
  EXPECT_EQ(pb[1], pa[1] + 1);
}

TEST(ChannelNameTest, PipeNameAndSecret) {
  const std::string kPrefix = "\\\\.\\pipe\\chrome.";
  struct Case {
    std::string id;
    std::string pipe;
    int32_t secret;
  } cases[] = {
      {"VX_DOWNLOADER_SERVER", kPrefix + "VX_DOWNLOADER_SERVER", 0},
      {"1234.0.98765\\42", kPrefix + "1234.0.9876", 42},
      {"1234.0.98765\\2147483647", kPrefix + "1234.0.9876", 2147483647},
      {"name\\-7", kPrefix + "nam", -7},
      {"name\\", kPrefix + "nam", 0},
      {"name\\x1", kPrefix + "nam", 0},
      {"name\\99999999999", kPrefix + "nam", 0},
      {"a\\b\\3", kPrefix + "", 0},
      {"\\5", kPrefix, 5},
      {"", kPrefix, 0},
  };
  // The expected pipe is the prefix plus the text before the first backslash, less its last
  // character, or the whole id when there is no backslash. The secret is the text after that
  // backslash read as an int32, and it is 0 when that text is empty, has a non-digit other than a
  // leading minus, or overflows.
  for (const Case& c : cases) {
    // Preset to a value no case expects, so every case shows that the secret was written.
    int32_t secret = -99;
    EXPECT_EQ(IPC::Channel::PipeName(c.id, &secret), c.pipe) << c.id;
    EXPECT_EQ(secret, c.secret) << c.id;
  }
  // Both ends derive the same pipe from the full generated id.
  std::string gen = IPC::Channel::GenerateVerifiedChannelID("");
  std::string before = gen.substr(0, gen.find('\\'));
  // A null secret pointer is accepted, and the pipe still comes from the text before the
  // backslash, less its last character.
  EXPECT_EQ(IPC::Channel::PipeName(gen, nullptr), kPrefix + before.substr(0, before.size() - 1));
}

TEST(ChannelNameTest, SocketFileLivesInTheRuntimeFolder) {
  // The expected paths are built from the runtime folder given in the environment, which this test
  // requires to be set.
  const std::string folder = std::getenv("ORVANE_RUNTIME_DIR");
  const std::string pipe = "\\\\.\\pipe\\chrome.VX_DOWNLOADER_SERVER";
  std::string socket_path, lock_path;
  // The pipe root is dropped, and the rest is named after "pipe." for the socket and "pipelock."
  // for the lock file.
  ASSERT_EQ(IPC::Channel::SocketPathForPipe(pipe, &socket_path, &lock_path), 0);
  EXPECT_EQ(socket_path, folder + "/pipe.chrome.VX_DOWNLOADER_SERVER");
  EXPECT_EQ(lock_path, folder + "/pipelock.chrome.VX_DOWNLOADER_SERVER");

  // "%" and "/" are encoded, so that every name is one file of the folder.
  ASSERT_EQ(IPC::Channel::SocketPathForPipe("\\\\.\\pipe\\chrome.a/b%c", &socket_path), 0);
  EXPECT_EQ(socket_path, folder + "/pipe.chrome.a%2Fb%25c");

  sockaddr_un addr;
  socklen_t len = 0;
  ASSERT_EQ(IPC::Channel::SocketAddressForPipe(pipe, &addr, &len), 0);
  EXPECT_EQ(addr.sun_family, AF_UNIX);
  EXPECT_EQ(std::string(addr.sun_path), folder + "/pipe.chrome.VX_DOWNLOADER_SERVER");
  // The address length counts sun_path up to and including its NUL.
  EXPECT_EQ(len, offsetof(sockaddr_un, sun_path) + std::strlen(addr.sun_path) + 1);

  // The whole path must fit in sun_path with its NUL.
  const std::string head = folder + "/pipe.";
  // This many characters of name, together with the folder, "/pipe." and the NUL, exactly fill
  // sun_path. At that size the length equals the whole struct, and one character more gives
  // ENAMETOOLONG.
  const size_t room = sizeof(addr.sun_path) - 1 - head.size();
  const std::string root = "\\\\.\\pipe\\";
  EXPECT_EQ(IPC::Channel::SocketAddressForPipe(root + std::string(room, 'p'), &addr, &len), 0);
  EXPECT_EQ(len, sizeof(sockaddr_un));
  EXPECT_EQ(IPC::Channel::SocketAddressForPipe(root + std::string(room + 1, 'p'), &addr, &len),
            ENAMETOOLONG);
}

}  // namespace
