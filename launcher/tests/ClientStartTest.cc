/*
 * Tests how the Launcher finds and starts the game client, and checks the name helpers and the
 * forward text. Each fixture test works in a temporary root: the Launcher's own path points at
 * <root>/app, and the argv recorder is copied in as OrvaneGame.exe. When started, the recorder
 * writes its argv and working folder to the file named by ARGV_RECORD_FILE. Debug texts go to
 * stderr, which DebugCapture redirects around a call. SetUp parses the shared g_CmdLineParams, and
 * TearDown clears it so no test sees another's options.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ArgvRecord.h"
#include "CmdLineParams.h"
#include "LauncherApp.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// The first call passes length -1 and a null buffer, so it returns the size including the
// terminating NUL; the final resize drops that NUL, e.g. "ab" gives n=3 and a 2-character result.
std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  w.resize(size_t(n - 1));
  return w;
}

// Mirror of Wide: size with the NUL first, then convert, then cut the NUL off.
std::string Narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  s.resize(size_t(n - 1));
  return s;
}

// Captures what is written to stderr (the debug output) while it lives.
class DebugCapture {
 public:
  // stderr is flushed before fd 2 is switched, so earlier buffered text does not land in the file;
  // the old fd 2 is kept through dup, and the file descriptor is closed once dup2 has copied it.
  explicit DebugCapture(const std::string& file) : file_(file) {
    fflush(stderr);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
  }
  // saved_ becomes -1 after the first restore, so the destructor calling Stop again does not
  // restore twice; the whole file is then read back as bytes.
  std::string Stop() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
    std::ifstream in(file_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Restores stderr even when an assertion leaves the test early.
  ~DebugCapture() { Stop(); }

 private:
  std::string file_;
  int saved_ = -1;
};

// The start texts compared below: success, and the failure ending in /2 that these tests get when
// no client file exists.
const char kSuccess[] = "launcher/启动Orvane游戏大厅成功\n";
const char kNotFound[] = "launcher/启动Orvane游戏大厅失败/2\n";

// The Launcher lives in <root>/app; clients are copies of the argv recorder.
class ClientStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = root_ / "app";
    fs::create_directories(app_);
    LauncherApp::SetOwnProgramPathForTesting(Wide(app_ + "/Launcher"));
    record_ = root_ / "record.bin";
    setenv("ARGV_RECORD_FILE", record_.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    g_CmdLineParams.ClearParams();
    // This line yields ten client words: -scmd 5012 "web home" 1 -uid 42 -lang "zh cn" -oemid
    // 1101, with the default OEM id added and web%20home decoded.
    g_CmdLineParams.Parse(L"Launcher -scmd 5012 web%20home 1 -uid 42 -lang \"zh cn\"");
  }
  // Resets the own path and the shared parameters so later tests in this process start from
  // nothing.
  void TearDown() override {
    LauncherApp::SetOwnProgramPathForTesting(L"");
    unsetenv("ARGV_RECORD_FILE");
    g_CmdLineParams.ClearParams();
  }

  void Ini(const std::string& folder, const std::string& body) {
    std::ofstream(folder + "/Version.ini") << body;
  }
  // A copy of the recorder under the client's file name, so a started client leaves a record.
  std::string Client(const std::string& folder) {
    fs::create_directories(folder);
    std::string exe = folder + "/OrvaneGame.exe";
    fs::copy_file(ARGV_RECORDER_PATH, exe, fs::copy_options::overwrite_existing);
    return exe;
  }
  // Finds and starts the client the road's way; returns the debug output.
  std::string StartNew() {
    // The capture must be live while StartNewClient runs, and Stop reads the file before the
    // capture is destroyed.
    DebugCapture capture(root_ / "debug.txt");
    LauncherApp app;
    app.StartNewClient();
    return capture.Stop();
  }
  // The client's words: those of the built command line after its empty first one.
  std::vector<std::string> ExpectedArgv(const std::string& exe) {
    // argv[0] is the path the client was started with; word 0 of the built line is skipped because
    // the line starts with a space and CommandLineToArgvW reads it as an empty program word;
    // LocalFree releases the array it allocated.
    std::vector<std::string> argv{exe};
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(g_CmdLineParams.BuildClientCmdLine().c_str(), &count);
    for (int i = 1; i < count; ++i) argv.push_back(Narrow(words[i]));
    LocalFree(words);
    return argv;
  }

  TempDir root_;
  std::string app_, record_;
};

TEST_F(ClientStartTest, VersionIniInOwnFolder) {
  // The value v1 is taken as a folder under the ini's folder, so the client is
  // <app>/v1/OrvaneGame.exe, started with v1 as its working folder.
  Ini(app_, "[Orvanegame]\nNewVersion=v1\n");
  std::string exe = Client(app_ + "/v1");
  LauncherApp app;
  std::wstring path;
  ASSERT_TRUE(app.FindClientExe(path));
  EXPECT_EQ(path, Wide(exe));
  EXPECT_EQ(StartNew(), kSuccess);
  ArgvRecord rec;
  ASSERT_TRUE(ReadArgvRecord(record_, &rec));
  EXPECT_EQ(rec.argv, ExpectedArgv(exe));
  EXPECT_EQ(rec.argv.size(), 11u);  // program, then the ten words
  EXPECT_EQ(fs::path(rec.cwd), fs::canonical(app_ + "/v1"));
}

TEST_F(ClientStartTest, VersionIniOnlyInParentFolder) {
  Ini(root_.path(), "[Orvanegame]\nNewVersion=v2\n");
  // The parent's ini value is resolved against the parent folder, so <root>/v2 is expected and
  // <app>/v2 is not.
  Client(app_ + "/v2");  // must not be taken: the parent's folder counts
  std::string exe = Client(root_ / "v2");
  LauncherApp app;
  std::wstring path;
  ASSERT_TRUE(app.FindClientExe(path));
  EXPECT_EQ(path, Wide(exe));
}

// The own folder's ini is read first and its value is used even though no client exists there;
// FindClientExe then returns false and clears the path it was given.
TEST_F(ClientStartTest, OwnVersionIniWinsEvenWhenItLeadsNowhere) {
  Ini(app_, "[Orvanegame]\nNewVersion=missing\n");
  Ini(root_.path(), "[Orvanegame]\nNewVersion=v2\n");
  Client(root_ / "v2");
  LauncherApp app;
  std::wstring path = L"stale";
  EXPECT_FALSE(app.FindClientExe(path));
  EXPECT_EQ(path, L"");
}

// A 130-character value comes back as the 127-character folder name.
TEST_F(ClientStartTest, LongVersionValueIsCutTo127Characters) {
  Ini(app_, "[Orvanegame]\nNewVersion=" + std::string(130, 'v') + "\n");
  std::string exe = Client(app_ + "/" + std::string(127, 'v'));
  LauncherApp app;
  std::wstring path;
  ASSERT_TRUE(app.FindClientExe(path));
  EXPECT_EQ(path, Wide(exe));
}

// An ini without NewVersion prints no missing-file message and the start falls back to the own
// folder.
TEST_F(ClientStartTest, UnusableVersionValueFallsBackWithoutMessage) {
  Ini(app_, "[Orvanegame]\nOther=v1\n");
  std::string exe = Client(app_);
  EXPECT_EQ(StartNew(), kSuccess);
  ArgvRecord rec;
  ASSERT_TRUE(ReadArgvRecord(record_, &rec));
  EXPECT_EQ(rec.argv, ExpectedArgv(exe));
}

TEST_F(ClientStartTest, NoVersionIniShowsTheMessageThenStartsFromOwnFolder) {
  std::string exe = Client(app_);
  EXPECT_EQ(StartNew(), std::string("Can not find version.ini!!\n") + kSuccess);
  ArgvRecord rec;
  ASSERT_TRUE(ReadArgvRecord(record_, &rec));
  EXPECT_EQ(rec.argv, ExpectedArgv(exe));
  EXPECT_EQ(fs::path(rec.cwd), fs::canonical(app_));
}

// With neither ini nor client, StartNewClient prints the missing-ini message and then the /2
// failure; StartClient given an absent file also falls back to the own folder, which holds no
// client either.
TEST_F(ClientStartTest, NoClientAnywhereReportsFileNotFound) {
  EXPECT_EQ(StartNew(), std::string("Can not find version.ini!!\n") + kNotFound);
  LauncherApp app;
  DebugCapture capture(root_ / "debug2.txt");
  app.StartClient(Wide(root_ / "absent/OrvaneGame.exe"));  // falls back to the own folder
  EXPECT_EQ(capture.Stop(), kNotFound);
}

// A 40000-character option makes the command line too long; the start is refused with the /7 text
// instead of a cut line, and no record appears.
TEST_F(ClientStartTest, OverlongCommandLineIsRefusedNotCut) {
  std::string exe = Client(app_);
  g_CmdLineParams.SetParam(L"-big", std::wstring(40000, L'x'));
  DebugCapture capture(root_ / "debug.txt");
  LauncherApp app;
  app.StartClient(Wide(exe));
  EXPECT_EQ(capture.Stop(), "launcher/启动Orvane游戏大厅失败/7\n");
  ArgvRecord rec;
  EXPECT_FALSE(ReadArgvRecord(record_, &rec, 1));
}

TEST_F(ClientStartTest, CollectedArgumentsAndTheirCommandLine) {
  {
    LauncherApp app;
    // With nothing collected, the line holds the two default words and has no leading space.
    EXPECT_EQ(app.ArgsToCommandLine(), L"\"-scmd\" \"default\"");
  }
  std::vector<std::string> argv = {app_ + "/LAUNCHER", "a", "", "b c"};
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(&a[0]);
  WinApiSetArgs(int(raw.size()), raw.data());
  LauncherApp app;
  app.CollectCommandLineArgs();  // the program word names the Launcher: skipped
  // The empty argument is left out, and each kept word is written as a space followed by the word
  // in quotes.
  EXPECT_EQ(app.ArgsToCommandLine(), L" \"a\" \"b c\"");

  argv[0] = "/elsewhere/other";
  raw[0] = &argv[0][0];
  WinApiSetArgs(int(raw.size()), raw.data());
  LauncherApp other;
  other.CollectCommandLineArgs();
  EXPECT_EQ(other.ArgsToCommandLine(), L" \"/elsewhere/other\" \"a\" \"b c\"");
}

// A stand-in pkexec on PATH that records its arguments and ends with $PKEXEC_EXIT.
TEST_F(ClientStartTest, RelaunchElevatedPassesTheSwitchesThroughPkexec) {
  // The script writes its physical working folder, then each argument on its own line, to
  // $PKEXEC_RECORD; the PATH set below finds it first.
  std::string bin = root_ / "bin";
  fs::create_directories(bin);
  std::ofstream(bin + "/pkexec") << "#!/bin/sh\nprintf '%s\\n' \"$(pwd -P)\" \"$@\" > \"$PKEXEC_RECORD\"\n"
                                    "exit ${PKEXEC_EXIT:-0}\n";
  fs::permissions(bin + "/pkexec", fs::perms::owner_all);
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string record = root_ / "pkexec.txt";
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  setenv("PKEXEC_RECORD", record.c_str(), 1);

  LauncherApp app;
  unsetenv("PKEXEC_EXIT");
  EXPECT_TRUE(app.RelaunchElevated(L""));
  std::ifstream in(record);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // pwd -P resolves links, hence the canonical app folder; the Launcher's own path, -scmd and
  // -Admin follow.
  EXPECT_EQ(all, fs::canonical(app_).string() + "\n" + app_ + "/Launcher\n-scmd\n-Admin\n");

  // A non-zero exit from pkexec, or no pkexec on PATH, both make RelaunchElevated return false.
  setenv("PKEXEC_EXIT", "126", 1);  // the prompt was declined
  EXPECT_FALSE(app.RelaunchElevated(L"x "));
  setenv("PATH", (root_ / "empty").c_str(), 1);  // no pkexec at all
  EXPECT_FALSE(app.RelaunchElevated(L""));

  // PATH is restored so later tests find their usual tools.
  setenv("PATH", oldPath.c_str(), 1);
  unsetenv("PKEXEC_RECORD");
  unsetenv("PKEXEC_EXIT");
}

}  // namespace

namespace {

// An empty uid drops the whole "-<uid>" part; spaces and backslashes pass into the names
// unchanged.
TEST(LauncherNames, MutexAndChannelNames) {
  struct {
    std::wstring oem, uid, launcherMutex, clientMutex, channel;
  } cases[] = {
      {L"1101", L"42", L"Global\\jxlaunchermutex-1101", L"Global\\Orvanegame-1101-42",
       L"Orvanegame-1101-42"},
      {L"1101", L"", L"Global\\jxlaunchermutex-1101", L"Global\\Orvanegame-1101",
       L"Orvanegame-1101"},
      {L"A b", L"U\\1", L"Global\\jxlaunchermutex-A b", L"Global\\Orvanegame-A b-U\\1",
       L"Orvanegame-A b-U\\1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LauncherMutexName(c.oem), c.launcherMutex);
    EXPECT_EQ(ClientMutexName(c.oem, c.uid), c.clientMutex);
    EXPECT_EQ(ClientChannelName(c.oem, c.uid), c.channel);
  }
}

TEST(LauncherNames, ForwardLaunchTextIs37BytesWithItsNul) {
  std::string text = BuildForwardLaunchText();
  EXPECT_EQ(text, "{\"content\":true,\"message_id\":65537}\n");
  // The writer emits the keys in sorted order and ends with a newline: 36 characters, plus the NUL
  // sent with them, make 37 bytes.
  EXPECT_EQ(text.size() + 1, 37u);
}

}  // namespace
