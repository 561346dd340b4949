// The demo program as a user runs it: a server and a client exchange
// messages, and a name that cannot be served or reached is a failure with a
// message and a non-zero exit status, never a server that says it is ready.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ResTestSupport.h"
#include "TestDir.h"
#include "runtime_folder.h"
#include "sanitizer.h"

namespace {

using restest::Child;

const int kWaitMs = testsupport::ScaledMs(30000);

class IpcDemo : public ::testing::Test {
 protected:
  Child Start(const std::string& mode, const std::string& name, const std::vector<std::string>& env = {}) {
    const std::string out = m_dir("run" + std::to_string(m_runs++));
    return restest::Spawn({IPC_DEMO_PATH, mode, name}, env, out + ".out", out + ".err");
  }
  // Runs the demo to its end: its exit status, what it printed and (when
  // asked for) its debug output.
  int Run(const std::string& mode, const std::string& name, std::string* printed,
          const std::vector<std::string>& env = {}, std::string* debug = nullptr) {
    Child child = Start(mode, name, env);
    const int rc = restest::WaitExit(child, kWaitMs);
    *printed = restest::ReadFile(child.outPath);
    if (debug) *debug = restest::ReadFile(child.errPath);
    return rc;
  }

  TestDir m_dir;
  int m_runs = 0;
};

TEST_F(IpcDemo, ServerAndClientExchangeAndASecondServerOfTheNameFails) {
  const std::string name = "demo-" + std::to_string(getpid());
  Child server = Start("server", name);
  ASSERT_TRUE(restest::WaitOutput(server, "READY", kWaitMs)) << restest::ReadFile(server.outPath);

  std::string printed;
  EXPECT_EQ(1, Run("server", name, &printed));
  EXPECT_NE(std::string::npos, printed.find("cannot serve \"" + name + "\": another process serves it"))
      << printed;
  EXPECT_EQ(std::string::npos, printed.find("READY")) << printed;

  EXPECT_EQ(0, Run("client", name, &printed)) << printed;
  EXPECT_NE(std::string::npos, printed.find("both echoes received")) << printed;
  EXPECT_EQ(0, restest::WaitExit(server, kWaitMs));
}

// Only the socket file's path must fit in a socket address: a name whose
// socket path takes all 107 bytes is served (its lock file's path is longer).
TEST_F(IpcDemo, ANameWhoseSocketPathJustFitsIsServed) {
  const size_t kLongest = 107;
  const std::string socket_prefix = testsupport::RuntimeDir() + "/pipe.chrome.";
  std::string name = "fits-" + std::to_string(getpid()) + "-";
  if (socket_prefix.size() + name.size() > kLongest) GTEST_SKIP() << "the runtime folder's path is too long";
  name.append(kLongest - socket_prefix.size() - name.size(), 'f');
  Child server = Start("server", name);
  ASSERT_TRUE(restest::WaitOutput(server, "READY", kWaitMs)) << restest::ReadFile(server.outPath);
  std::string printed;
  EXPECT_EQ(0, Run("client", name, &printed)) << printed;
  EXPECT_NE(std::string::npos, printed.find("both echoes received")) << printed;
  EXPECT_EQ(0, restest::WaitExit(server, kWaitMs));
}

TEST_F(IpcDemo, NamesThatCannotBeServedOrReachedFail) {
  const std::string longName(300, 'n');
  // The check before the serve finds this name free, but its pipe's socket
  // file cannot be made: only the serve itself fails.
  const std::string blocked = "blocked-" + std::to_string(getpid());
  ASSERT_EQ(0, mkdir((testsupport::RuntimeDir() + "/pipe.chrome." + blocked).c_str(), 0700));
  struct Case {
    const char* mode;
    std::string name;
    const char* says;
  } cases[] = {
      {"server", longName, "its pipe's path in the runtime folder is over 107 bytes"},
      {"server", blocked, "its pipe could not be made"},
      {"client", longName, "cannot connect"},
      {"client", "nobody-serves-" + std::to_string(getpid()), "cannot connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.name.substr(0, 20));
    std::string printed;
    EXPECT_EQ(1, Run(c.mode, c.name, &printed));
    EXPECT_NE(std::string::npos, printed.find(c.says)) << printed;
    EXPECT_EQ(std::string::npos, printed.find("READY")) << printed;
  }
}

// A refused runtime folder is named with its reason and fix: in the server's
// own message, and in the IPC library's debug output of a client, once.
TEST_F(IpcDemo, RefusedRuntimeFolderIsExplained) {
  const auto cases = testsupport::MakeRefusedRuntimeFolders(m_dir.path());
  ASSERT_FALSE(cases.empty());
  const std::string name = "refused-" + std::to_string(getpid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string& why = c.explanation;
    const std::vector<std::string> env = {"ORVANE_RUNTIME_DIR=" + c.folder};
    std::string printed, debug;
    EXPECT_EQ(1, Run("server", name, &printed, env));
    EXPECT_NE(std::string::npos, printed.find("server: cannot serve \"" + name + "\": " + why)) << printed;
    EXPECT_EQ(std::string::npos, printed.find("READY")) << printed;

    EXPECT_EQ(1, Run("client", name, &printed, env, &debug));
    EXPECT_NE(std::string::npos, printed.find("cannot connect")) << printed;
    const size_t at = debug.find(why + "\n");
    EXPECT_NE(std::string::npos, at) << debug;
    EXPECT_EQ(std::string::npos, debug.find(why, at + 1)) << "said twice: " << debug;
  }
}

}  // namespace
