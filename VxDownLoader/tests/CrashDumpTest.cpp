#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestDir.h"

extern char** environ;

namespace {

// Runs the crash child with TMPDIR set to `tmp`; returns its wait status.
int RunChild(const std::string& tmp, const char* how, const char* where) {
  std::vector<std::string> env = {"TMPDIR=" + tmp};
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(VXDL_CRASH_CHILD), const_cast<char*>(how),
                             const_cast<char*>(where), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, VXDL_CRASH_CHILD, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  // Bounded: the child either dies at once or is killed here.
  for (int i = 0; i < 300; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(100 * 1000);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return -2;
}

std::string Stamp(time_t t) {
  struct tm lt;
  localtime_r(&t, &lt);
  char buf[32];
  strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &lt);
  return buf;
}

TEST(CrashDump, FaultingChildLeavesANamedDumpAndDiesOfItsSignal) {
  struct Case {
    const char* how;
    const char* where;
    int sig;
  } cases[] = {{"segv", "main", SIGSEGV}, {"segv", "thread", SIGSEGV}, {"abort", "main", SIGABRT},
               {"bus", "main", SIGBUS},   {"fpe", "thread", SIGFPE},   {"ill", "main", SIGILL}};
  for (const Case& c : cases) {
    TestDir dir;
    time_t before = time(nullptr);
    int status = RunChild(dir.path(), c.how, c.where);
    time_t after = time(nullptr);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.how << " status " << status;
    EXPECT_EQ(WTERMSIG(status), c.sig) << c.how;

    std::vector<std::string> files = dir.List();
    ASSERT_EQ(files.size(), 1u) << c.how;
    // "VxDownLoader_" + 14 digits of local time + "_" + a number + ".dmp"
    const std::string& f = files[0];
    ASSERT_TRUE(StartsWithShape(f, "VxDownLoader_99999999999999_9")) << f;
    ASSERT_GT(f.size(), 33u);
    ASSERT_EQ(f.substr(f.size() - 4), ".dmp") << f;
    std::string number = f.substr(28, f.size() - 32);
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << f;
    EXPECT_GE(f.substr(13, 14), Stamp(before)) << c.how;
    EXPECT_LE(f.substr(13, 14), Stamp(after)) << c.how;

    std::string dump = dir.Read(files[0]);
    EXPECT_NE(dump.find("signal: " + std::to_string(c.sig) + " ("), std::string::npos) << c.how;
    EXPECT_NE(dump.find("\naddress: 0x"), std::string::npos) << c.how;
    EXPECT_NE(dump.find("\nregisters:\n"), std::string::npos) << c.how;
    EXPECT_NE(dump.find("\nbacktrace:\n"), std::string::npos) << c.how;
    size_t maps = dump.find("\nmemory map:\n");
    ASSERT_NE(maps, std::string::npos) << c.how;
    EXPECT_NE(dump.find("vxdl_crash_child", maps), std::string::npos) << c.how;  // a mapping of the program
    if (std::string(c.how) == "segv") {
      EXPECT_NE(dump.find("address: 0x0000000000000000\n"), std::string::npos);
    }
  }
}

TEST(CrashDump, SameNameIsOverwritten) {
  TestDir dir;
  // A leftover file of every name the child can make in the next seconds.
  ASSERT_TRUE(WIFSIGNALED(RunChild(dir.path(), "abort", "main")));
  std::vector<std::string> first = dir.List();
  ASSERT_EQ(first.size(), 1u);
  std::string number = first[0].substr(first[0].rfind('_'));
  time_t now = time(nullptr);
  for (int i = 0; i < 5; ++i) dir.Write("VxDownLoader_" + Stamp(now + i) + number, std::string(100000, 'x'));
  ASSERT_TRUE(WIFSIGNALED(RunChild(dir.path(), "segv", "main")));
  bool replaced = false;
  for (const std::string& f : dir.List()) {
    std::string text = dir.Read(f);
    if (text.find("signal: 11 (SIGSEGV)") != std::string::npos) {
      replaced = text.find("xxxx") == std::string::npos;
    }
  }
  EXPECT_TRUE(replaced);
}

}  // namespace
