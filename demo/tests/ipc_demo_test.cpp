// The demo program as a user runs it: a server and a client exchange
// messages, and a name that cannot be served or reached is a failure with a
// message and a non-zero exit status, never a server that says it is ready.
#include <gtest/gtest.h>

#include <string>

#include "ResTestSupport.h"
#include "TestDir.h"
#include "sanitizer.h"

namespace {

using restest::Child;

const int kWaitMs = testsupport::ScaledMs(30000);

class IpcDemo : public ::testing::Test {
 protected:
  Child Start(const std::string& mode, const std::string& name) {
    const std::string out = m_dir("run" + std::to_string(m_runs++));
    return restest::Spawn({IPC_DEMO_PATH, mode, name}, {}, out + ".out", out + ".err");
  }
  // Runs the demo to its end: its exit status and what it printed.
  int Run(const std::string& mode, const std::string& name, std::string* printed) {
    Child child = Start(mode, name);
    const int rc = restest::WaitExit(child, kWaitMs);
    *printed = restest::ReadFile(child.outPath);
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

TEST_F(IpcDemo, NamesThatCannotBeServedOrReachedFail) {
  const std::string longName(300, 'n');
  struct Case {
    const char* mode;
    std::string name;
    const char* says;
  } cases[] = {
      {"server", longName, "its pipe's path in the runtime folder is over 107 bytes"},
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

}  // namespace
