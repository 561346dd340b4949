/*
 * Tests CreateProcessW and GetModuleFileNameW. The fixture names a record file in a fresh
 * temporary folder and exports it as ARGV_RECORD_FILE before each test. The recorder program at
 * ARGV_RECORDER_PATH is then started, and the test reads its arguments, working folder and open
 * descriptors back through ReadArgvRecord.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ArgvRecord.h"
#include "TempDir.h"
#include "poll_until.h"
#include "windows.h"

namespace {

// Widens byte by byte, so only ASCII text comes through unchanged.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class CreateProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = dir_ / "record.bin";
    setenv("ARGV_RECORD_FILE", record_.c_str(), 1);
  }
  void TearDown() override { unsetenv("ARGV_RECORD_FILE"); }

  TempDir dir_;
  std::string record_;
};

TEST_F(CreateProcessTest, PassesWordsAfterTheFirstFolderAndOnlyStandardDescriptors) {
  // Opened without O_CLOEXEC, so the later check that the child saw only 0, 1 and 2 shows
  // CreateProcessW itself drops it.
  int leaked = open("/dev/null", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(leaked, 3);
  std::wstring app = Wide(ARGV_RECORDER_PATH);
  // Traced, this gives the words "a b", c"d, an empty word and -x after the program path, which
  // becomes argv[0].
  std::wstring cmd = L" \"a b\" c\\\"d \"\" \"-x\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // The command line goes in as &cmd[0] because this parameter is a writable buffer.
  ASSERT_TRUE(CreateProcessW(app.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                             Wide(dir_.path()).c_str(), &si, &pi));
  close(leaked);
  EXPECT_GT(pi.dwProcessId, 0u);
  EXPECT_TRUE(CloseHandle(pi.hProcess));
  EXPECT_TRUE(CloseHandle(pi.hThread));

  ArgvRecord rec;
  ASSERT_TRUE(ReadArgvRecord(record_, &rec));
  EXPECT_EQ(rec.argv, (std::vector<std::string>{ARGV_RECORDER_PATH, "a b", "c\"d", "", "-x"}));
  char real[4096];
  // The folder is resolved first, since its path may pass through symlinks while the recorded
  // folder is compared as resolved.
  ASSERT_NE(realpath(dir_.path().c_str(), real), nullptr);
  EXPECT_EQ(rec.cwd, real);
  EXPECT_EQ(rec.fds, (std::set<int>{0, 1, 2}));

  // The child is reaped without anyone waiting for it: no zombie stays.
  pid_t pid = pid_t(pi.dwProcessId);
  // Polls every 10 ms until kill(pid, 0) fails, which means the child is gone; both handles are
  // already closed, and nothing here waits for the child.
  testsupport::PollUntil([pid] { return kill(pid, 0) != 0; }, testsupport::ScaledMs(30000), 10);
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(CreateProcessTest, MissingProgramFailsWithFileNotFound) {
  std::wstring app = Wide(dir_ / "OrvaneGame.exe");
  std::wstring cmd = L" \"-scmd\"";
  STARTUPINFOW si = {};
  PROCESS_INFORMATION pi = {};
  SetLastError(0);
  EXPECT_FALSE(CreateProcessW(app.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                              Wide(dir_.path()).c_str(), &si, &pi));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(pi.hProcess, nullptr);
}

TEST(GetModuleFileNameW, NamesTheRunningProgram) {
  char raw[4096];
  ssize_t n = readlink("/proc/self/exe", raw, sizeof raw - 1);
  ASSERT_GT(n, 0);
  wchar_t path[4096];
  EXPECT_EQ(GetModuleFileNameW(nullptr, path, 4096), DWORD(n));
  EXPECT_EQ(path, Wide(std::string(raw, size_t(n))));
  wchar_t small[4];
  // Truncates to 3 characters plus a NUL, returns the buffer size 4 and sets
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[3], L'\0');
}

}  // namespace
