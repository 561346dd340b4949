// The Launcher executable against a real stand-in client over real IPC.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ArgvRecord.h"
#include "TempDir.h"
#include "runtime_folder.h"
#include "poll_until.h"
#include "sanitizer.h"
#include "second_user.h"
#include "windows.h"

// Children get the test's environment, ARGV_RECORD_FILE included.
extern char** environ;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits (bounded) until the file exists and holds `text`.
bool WaitFor(const std::string& path, const std::string& text, int seconds = 30) {
  // Polls every 10 ms up to a scaled bound; an empty text matches as soon as the file exists.
  return testsupport::PollUntil(
      [&] { return fs::exists(path) && ReadAll(path).find(text) != std::string::npos; },
      testsupport::ScaledMs(seconds * 1000), 10);
}

struct RunResult {
  int exitCode = -1;
  std::string debug;  // what the Launcher wrote to stderr
};

class LauncherProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    // The pid and a counter make the OEM id, and with it every mutex and channel name, unique per
    // process and per test, since Global names are shared across the machine.
    oem_ = "e2e" + std::to_string(getpid()) + "n" + std::to_string(++counter);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    record_ = dir_ / "record.bin";
    setenv("ARGV_RECORD_FILE", record_.c_str(), 1);
  }
  void TearDown() override {
    // Served clients sleep for 60 seconds, so each is killed and reaped here rather than left
    // running.
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    unsetenv("ARGV_RECORD_FILE");
  }

  // Runs `exe` with these words and waits (bounded) for it to end.
  RunResult Run(const std::string& exe, std::vector<std::string> words) {
    std::string err = dir_ / ("stderr" + std::to_string(++runs_) + ".txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The Launcher's stderr, where its debug texts go, lands in a file numbered per run.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    words.insert(words.begin(), exe);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    RunResult result;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn leaves exitCode at -1 and debug empty.
    if (rc != 0) return result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(testsupport::ScaledSeconds(60));
    int status = 0;
    // Polls with WNOHANG every 10 ms and kills the Launcher after a scaled 60 seconds; only a
    // normal exit sets exitCode, so a killed run keeps -1.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.debug = ReadAll(err);
    return result;
  }

  // Starts the stand-in client holding `mutex` and serving `channel` ("-": none).
  std::string Serve(const std::string& mutex, const std::string& channel) {
    std::string log = dir_ / ("client" + std::to_string(++runs_) + ".log");
    std::string a0 = FAKE_CLIENT_PATH, a1 = "--serve", a2 = mutex, a3 = channel, a4 = log,
                a5 = "60";
    char* argv[] = {&a0[0], &a1[0], &a2[0], &a3[0], &a4[0], &a5[0], nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, FAKE_CLIENT_PATH, nullptr, nullptr, argv, environ) != 0) return "";
    children_.push_back(pid);
    // The log path comes back only after <log>.ready exists, that is once the client holds the
    // mutex and serves the channel; "" on spawn failure or timeout.
    return WaitFor(log + ".ready", "") ? log : "";
  }

  // A Launcher copy in its own folder, with the argv recorder as its client.
  std::string InstallLauncher() {
    // With no Version.ini beside the copy, a start prints the missing-ini message and uses the
    // recorder in the same folder.
    std::string folder = dir_ / "app";
    fs::create_directories(folder);
    fs::copy_file(LAUNCHER_PATH, folder + "/Launcher", fs::copy_options::overwrite_existing);
    fs::copy_file(ARGV_RECORDER_PATH, folder + "/OrvaneGame.exe",
                  fs::copy_options::overwrite_existing);
    return folder + "/Launcher";
  }

  std::vector<std::string> ClientWords(std::vector<std::string> extra) {
    // The three positional words, then the unique OEM id so the names match this test's.
    std::vector<std::string> words = {"-scmd", "5012", "web", "1", "-oemid", oem_};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
  }

  TempDir dir_;
  std::string oem_, record_;
  std::vector<pid_t> children_;
  int runs_ = 0;
};

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::vector<std::string> Messages(const std::string& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 4, "msg ") == 0) lines.push_back(line);
  return lines;
}

TEST_F(LauncherProcessTest, RunningClientGetsTheLaunchEnvelope) {
  // The client mutex is "Global\" plus the channel name; the debug text shows the Launcher meeting
  // that mutex already held and taking the forward branch.
  std::string channel = "Orvanegame-" + oem_ + "-42";
  std::string log = Serve("Global\\" + channel, channel);
  ASSERT_FALSE(log.empty());
  RunResult r = Run(LAUNCHER_PATH, ClientWords({"-uid", "42"}));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.debug, "start launcher\nMutex: Global\\" + channel + "\nMutex: Global\\" + channel +
                         " -- ALREADY_EXISTS\nuser launcher is exit, start ravezo.exe\n");
  ASSERT_TRUE(WaitFor(log, "status=2"));  // the Launcher's connection has closed
  // The NUL is appended explicitly because the literal alone would stop before it; 36 bytes plus
  // it give 37.
  std::string payload = std::string("{\"content\":true,\"message_id\":65537}\n") + '\0';
  ASSERT_EQ(payload.size(), 37u);
  auto msgs = Messages(log);
  ASSERT_EQ(msgs.size(), 1u) << ReadAll(log);
  EXPECT_NE(msgs[0].find(" size=37 hex=" + Hex(payload)), std::string::npos) << msgs[0];
}

TEST_F(LauncherProcessTest, MsgOptionIsSentAsTextWithItsNul) {
  // Without -uid, both names have no uid part.
  std::string channel = "Orvanegame-" + oem_;
  std::string log = Serve("Global\\" + channel, channel);
  ASSERT_FALSE(log.empty());
  RunResult r = Run(LAUNCHER_PATH, ClientWords({"-msg", "open 游戏"}));
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_TRUE(WaitFor(log, "status=2"));
  std::string payload = std::string("open 游戏") + '\0';
  auto msgs = Messages(log);
  ASSERT_EQ(msgs.size(), 1u) << ReadAll(log);
  // The size is counted in UTF-8 bytes, as the Launcher converts -msg before sending.
  EXPECT_NE(msgs[0].find(" size=" + std::to_string(payload.size()) + " hex=" + Hex(payload)),
            std::string::npos)
      << msgs[0];
}

TEST_F(LauncherProcessTest, EmptyMsgSendsNothing) {
  std::string channel = "Orvanegame-" + oem_;
  std::string log = Serve("Global\\" + channel, channel);
  ASSERT_FALSE(log.empty());
  // An empty -msg still connects and shuts down, so the client logs only status lines.
  RunResult r = Run(LAUNCHER_PATH, ClientWords({"-msg", ""}));
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_TRUE(WaitFor(log, "status=2"));
  EXPECT_TRUE(Messages(log).empty()) << ReadAll(log);
}

TEST_F(LauncherProcessTest, HeldClientMutexWithoutChannelSendsAndStartsNothing) {
  std::string channel = "Orvanegame-" + oem_;
  // "-" keeps the client from serving a channel, so the mutex alone sends the Launcher down the
  // forward branch.
  ASSERT_FALSE(Serve("Global\\" + channel, "-").empty());
  std::string launcher = InstallLauncher();
  RunResult r = Run(launcher, ClientWords({}));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.debug.find("user launcher is exit, start ravezo.exe\n"), std::string::npos);
  // No "launcher/" start text and no record: nothing was started.
  EXPECT_EQ(r.debug.find("launcher/"), std::string::npos) << r.debug;
  ArgvRecord rec;
  EXPECT_FALSE(ReadArgvRecord(record_, &rec, 1));
}

TEST_F(LauncherProcessTest, SecondLauncherWithTheSameOemIdEndsAtOnce) {
  std::wstring held = L"Global\\jxlaunchermutex-" + std::wstring(oem_.begin(), oem_.end());
  HANDLE mutex = CreateMutexW(nullptr, TRUE, held.c_str());
  ASSERT_NE(mutex, nullptr);
  std::string launcher = InstallLauncher();
  RunResult r = Run(launcher, ClientWords({}));
  EXPECT_EQ(r.exitCode, 0);
  // A held launcher mutex ends the run after two lines, with no client started.
  EXPECT_EQ(r.debug, "start launcher\nlauncher is exits, return\n");
  ArgvRecord rec;
  EXPECT_FALSE(ReadArgvRecord(record_, &rec, 1));

  // Another OEM id is not held back by it.
  std::string other = oem_ + "b";
  r = Run(launcher, {"-scmd", "5012", "web", "1", "-oemid", other});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.debug.find("user not exit, new start ravezo.exe\n"), std::string::npos) << r.debug;
  EXPECT_NE(r.debug.find("Can not find version.ini!!\nlauncher/启动Orvane游戏大厅成功\n"),
            std::string::npos)
      << r.debug;
  ASSERT_TRUE(ReadArgvRecord(record_, &rec));
  // -oemid sorts last among these keys, so its value is the client's final word.
  EXPECT_EQ(rec.argv.back(), other);
  CloseHandle(mutex);
}

// "Global\" names are machine-wide. Held by a process of another user, they
// are not this user's: the Launcher goes on as the only one and starts its
// own client.
TEST_F(LauncherProcessTest, GlobalNamesOfAnotherUserDoNotStopTheLauncher) {
  testsupport::SecondUser other;
  std::string why;
  if (!testsupport::GetSecondUser(&other, &why)) GTEST_SKIP() << why;
  // The RuntimeDirSetting stays in place for the rest of the test.
  testsupport::RuntimeDirSetting machine_wide(nullptr);
  const std::wstring oem(oem_.begin(), oem_.end());
  const std::wstring names[] = {L"Global\\jxlaunchermutex-" + oem,
                                L"Global\\Orvanegame-" + oem + L"-42"};
  int ready[2], stop[2];
  // Close-on-exec keeps the pipe ends out of the spawned Launcher.
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The alarm ends the child if the parent never closes the stop pipe.
    alarm(testsupport::ScaledSeconds(60));
    close(ready[0]);
    close(stop[1]);
    if (!testsupport::BecomeSecondUser(other)) _exit(3);
    for (const std::wstring& name : names)
      if (!CreateMutexW(nullptr, TRUE, name.c_str()) || GetLastError() != 0) _exit(4);
    (void)!write(ready[1], "r", 1);
    char c;
    (void)!read(stop[0], &c, 1);
    _exit(0);
  }
  children_.push_back(pid);
  close(ready[1]);
  close(stop[0]);
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  close(ready[0]);

  std::string launcher = InstallLauncher();
  RunResult run = Run(launcher, ClientWords({"-uid", "42"}));
  // Closing the write end gives the child end-of-file, so it exits.
  close(stop[1]);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.debug.find("launcher is exits, return"), std::string::npos) << run.debug;
  EXPECT_NE(run.debug.find("user not exit, new start ravezo.exe\n"), std::string::npos)
      << run.debug;
  ArgvRecord rec;
  ASSERT_TRUE(ReadArgvRecord(record_, &rec));
  // The started client received the uid 42 as one of its words.
  EXPECT_NE(std::find(rec.argv.begin(), rec.argv.end(), "42"), rec.argv.end());
}

// A runtime folder made by hand (mode 0755), or one that cannot be made,
// holds no mutex: the Launcher says once which folder, why and how to fix
// it, then goes on as the only one and starts its client.
TEST_F(LauncherProcessTest, RefusedRuntimeFolderIsExplainedAndTheClientStarted) {
  // Each case supplies a folder and the exact explanation text the Launcher is expected to print
  // for it.
  const auto cases = testsupport::MakeRefusedRuntimeFolders(dir_.path());
  ASSERT_FALSE(cases.empty());
  std::string launcher = InstallLauncher();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    testsupport::RuntimeDirSetting refused(c.folder.c_str());
    RunResult r = Run(launcher, ClientWords({}));
    EXPECT_EQ(r.exitCode, 0);
    // Only the client mutex line follows the explanation; the rest is the new-start road.
    EXPECT_EQ(r.debug, "start launcher\n" + c.explanation + "\nMutex: Global\\Orvanegame-" + oem_ +
                           "\nuser not exit, new start ravezo.exe\nCan not find "
                           "version.ini!!\nlauncher/启动Orvane游戏大厅成功\n");
    ArgvRecord rec;
    EXPECT_TRUE(ReadArgvRecord(record_, &rec));
    // The record is removed so the next case must write its own.
    fs::remove(record_);
  }
}

TEST_F(LauncherProcessTest, EveryValueReachesTheClientAsTheOneWordItWas) {
  std::string launcher = InstallLauncher();
  struct Case {
    const char* what;
    std::vector<std::string> positional;  // game id, source, SDK start
    std::string uid;
    std::vector<std::string> options;  // key, value pairs after -uid
    std::vector<std::string> client;   // the client's words after -uid's value
  } cases[] = {
      {"quotes in the user id", {"5012", "web", "1"}, "42\" \"-evil\" \"yes", {}, {}},
      {"a trailing backslash", {"5012", "web", "1"}, "42", {"-lang", "zh\\", "-skin", "blue"},
       {"-lang", "zh\\", "-skin", "blue"}},
      {"backslashes before quotes", {"a\\\"b\\\\\"c", "w\\\\", "\\\""}, "u\\", {"-k", "\\\\\"v\\"},
       {"-k", "\\\\\"v\\"}},
      {"spaces and empty values", {"50 12", "", "\t"}, "", {"-lang", "zh cn", "-skin", ""}, {"-lang", "zh cn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the record first keeps a previous case's record from passing this one.
    unlink(record_.c_str());
    std::vector<std::string> words = {"-scmd"};
    words.insert(words.end(), c.positional.begin(), c.positional.end());
    words.insert(words.end(), {"-uid", c.uid, "-oemid", oem_});
    words.insert(words.end(), c.options.begin(), c.options.end());
    RunResult r = Run(launcher, words);
    EXPECT_EQ(r.exitCode, 0);
    ArgvRecord rec;
    ASSERT_TRUE(ReadArgvRecord(record_, &rec)) << r.debug;
    // The client is started from the Launcher's own folder, so argv[0] is the OrvaneGame.exe path
    // there.
    std::vector<std::string> expected = {fs::path(launcher).parent_path() / "OrvaneGame.exe", "-scmd"};
    expected.insert(expected.end(), c.positional.begin(), c.positional.end());
    expected.insert(expected.end(), {"-uid", c.uid});
    // Options in key order; -oemid sorts after the keys used here but -skin.
    std::vector<std::string> options = c.client;
    size_t at = options.size();
    for (size_t i = 0; i < options.size(); i += 2)
      if (options[i] > "-oemid") {
        at = i;
        break;
      }
    options.insert(options.begin() + static_cast<long>(at), {"-oemid", oem_});
    expected.insert(expected.end(), options.begin(), options.end());
    EXPECT_EQ(rec.argv, expected);
  }
}

}  // namespace
