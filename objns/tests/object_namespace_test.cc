// The runtime folder: which one, when it is refused, and the lock files in it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "objns/object_namespace.h"
#include "poll_until.h"
#include "private_tmp.h"
#include "runtime_folder.h"
#include "sanitizer.h"

namespace {

using testsupport::RuntimeDirSetting;

std::string TestFolder() { return testsupport::RuntimeDir(); }

TEST(RuntimeFolderTest, ChosenFolderIsCreatedPrivate) {
  const std::string chosen = TestFolder() + "/made-here";
  RuntimeDirSetting setting((chosen + "/").c_str());
  const mode_t old_mask = umask(0);  // the folder is 0700 whatever the umask
  std::string folder;
  EXPECT_EQ(objns::RuntimeFolder(&folder), 0);
  umask(old_mask);
  EXPECT_EQ(folder, chosen);
  struct stat st;
  ASSERT_EQ(lstat(chosen.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(objns::RuntimeFolderChosen());
}

// Without a chosen folder: /run/user/<uid>/orvane when /run/user/<uid> is
// the user's private folder, else /tmp/orvane-<uid>; made private, and where
// the names go. Checked where these folders are the test's own.
TEST(RuntimeFolderTest, WithoutAChoiceTheUsersRunFolderOrTmp) {
  const std::string uid = std::to_string(geteuid());
  const std::string run = "/run/user/" + uid;
  auto checks = [&] {
    std::ostringstream failures;
    struct Case {
      const char* run_folder;  // how /run/user/<uid> is
      mode_t mode;
      std::string expected;
    } cases[] = {
        {"missing", 0, "/tmp/orvane-" + uid},
        {"private", 0700, run + "/orvane"},
        {"open to others", 0755, "/tmp/orvane-" + uid},
    };
    struct stat st;
    const bool run_user = stat("/run/user", &st) == 0;
    for (const Case& c : cases) {
      if (c.mode && !run_user) continue;  // no /run/user on this system
      if (c.mode && (mkdir(run.c_str(), 0700) != 0 || chmod(run.c_str(), c.mode) != 0)) {
        failures << "cannot make " << run << "\n";
        continue;
      }
      for (const char* value : {static_cast<const char*>(nullptr), "", "relative/folder"}) {
        RuntimeDirSetting setting(value);
        const std::string where = std::string("/run/user/<uid> ") + c.run_folder + ", ORVANE_RUNTIME_DIR " +
                                  (value ? "\"" + std::string(value) + "\"" : "unset") + ": ";
        std::string folder, path;
        objns::LockFile lock;
        if (objns::RuntimeFolderChosen()) failures << where << "taken as chosen\n";
        if (objns::RuntimeFolder(&folder) != 0 || folder != c.expected)
          failures << where << "folder \"" << folder << "\", not " << c.expected << "\n";
        else if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 0777) != 0700)
          failures << where << folder << " is not a private folder\n";
        else if (objns::NamePath("mutex.", "x", &path) != 0 || path != folder + "/mutex.x" || lock.Take(path) != 0)
          failures << where << "no name in it: \"" << path << "\"\n";
        lock.Remove();
        rmdir(folder.c_str());
      }
      rmdir(run.c_str());
    }
    return failures.str();
  };
  std::string failures, why;
  if (!testsupport::InPrivateTmp(checks, &failures, &why)) GTEST_SKIP() << why;
  EXPECT_EQ(failures, "");
}

// A refused folder gives its errno, and a line that names the folder, the
// reason and the fix.
TEST(RuntimeFolderTest, UnsafeFolderIsRefusedWithItsReasonAndFix) {
  const std::string base = TestFolder();
  const std::string real = base + "/real";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  const std::string uid = std::to_string(geteuid());
  const char kRemove[] = "to fix it, remove it, or set ORVANE_RUNTIME_DIR to a private folder.";
  struct Case {
    std::string path;
    bool needs_root;
    int error;
    std::string reason, fix;
  } cases[] = {
      {base + "/link", false, EACCES, "a symbolic link", kRemove},
      {base + "/open", false, EACCES, "mode 0755: open to the group or others",
       "to fix it, remove it, or chmod 700 it, or set ORVANE_RUNTIME_DIR to a private folder."},
      {base + "/group", false, EACCES, "mode 0740: open to the group or others", "chmod 700 it"},
      {base + "/foreign", true, EACCES, "owner uid 65534, not " + uid, kRemove},
      {base + "/file", false, EACCES, "not a folder", kRemove},
      {base + "/missing/child", false, ENOENT, "it cannot be made (No such file or directory)",
       "to fix it, make it with mode 0700, or set ORVANE_RUNTIME_DIR to a private folder."},
  };
  ASSERT_EQ(symlink(real.c_str(), cases[0].path.c_str()), 0);
  ASSERT_EQ(mkdir(cases[1].path.c_str(), 0700), 0);
  ASSERT_EQ(chmod(cases[1].path.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(cases[2].path.c_str(), 0700), 0);
  ASSERT_EQ(chmod(cases[2].path.c_str(), 0740), 0);
  ASSERT_EQ(mkdir(cases[3].path.c_str(), 0700), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(cases[3].path.c_str(), 65534, 65534), 0);
  }
  int fd = open(cases[4].path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const Case& c : cases) {
    if (c.needs_root && !root) continue;
    RuntimeDirSetting setting(c.path.c_str());
    std::string folder, path;
    EXPECT_EQ(objns::RuntimeFolder(&folder), c.error) << c.path;
    EXPECT_EQ(objns::NamePath("pipe.", "x", &path), c.error) << c.path;
    const std::string text = objns::RuntimeFolderProblem();
    EXPECT_EQ(text.find("Runtime folder " + c.path + " (from ORVANE_RUNTIME_DIR) is refused: " +
                        c.reason + ";"),
              0u)
        << text;
    EXPECT_NE(text.find(c.fix), std::string::npos) << text;
  }
  RuntimeDirSetting setting(real.c_str());
  EXPECT_EQ(objns::RuntimeFolderProblem(), "") << "a private folder is no problem";
}

TEST(NamePathTest, EncodesAndLimitsTheLength) {
  const std::string folder = TestFolder();
  struct Case {
    std::string name, file;
  } cases[] = {
      {"plain", "mutex.plain"},
      {"a/b", "mutex.a%2Fb"},
      {"100%", "mutex.100%25"},
      {"%2F/", "mutex.%252F%2F"},
      {"Global\\x", "mutex.Global\\x"},
  };
  for (const Case& c : cases) {
    std::string path;
    ASSERT_EQ(objns::NamePath("mutex.", c.name, &path), 0) << c.name;
    EXPECT_EQ(path, folder + "/" + c.file);
  }
  // 107 bytes fit with the NUL of a socket address, 108 do not.
  const size_t room = objns::kMaxNamePath - (folder.size() + 1 + 6);
  std::string path;
  EXPECT_EQ(objns::NamePath("mutex.", std::string(room, 'n'), &path), 0);
  EXPECT_EQ(path.size(), 107u);
  EXPECT_EQ(objns::NamePath("mutex.", std::string(room + 1, 'n'), &path), ENAMETOOLONG);
  // An encoded "/" counts three bytes.
  EXPECT_EQ(objns::NamePath("mutex.", std::string(room - 3, 'n') + "/", &path), 0);
  EXPECT_EQ(objns::NamePath("mutex.", std::string(room - 2, 'n') + "/", &path), ENAMETOOLONG);
}

TEST(LockFileTest, OneHolderAtATimeAndTheHoldersCloseRemovesTheFile) {
  const std::string path = TestFolder() + "/lock.one";
  objns::LockFile first, second;
  ASSERT_EQ(first.Take(path), 0);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Another open file of the same process is another holder.
  EXPECT_EQ(second.Take(path), EWOULDBLOCK);
  EXPECT_FALSE(second.held());
  first.Remove();
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(second.Take(path), 0);

  // A holder that dies leaves the file, and the next one takes it.
  second.Remove();
  pid_t pid = fork();
  if (pid == 0) {
    objns::LockFile held;
    if (held.Take(path) != 0) _exit(1);
    kill(getpid(), SIGKILL);
  }
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(first.Take(path), 0);
}

// A lock file removed under every try of Take is given up with an error of
// its own, never taken for one that another process holds.
int g_removals_left = 0;
void RemoveUnderTake(const std::string& path) {
  if (g_removals_left > 0 && unlink(path.c_str()) == 0) --g_removals_left;
}

TEST(LockFileTest, AFileRemovedUnderEveryTryIsGivenUp) {
  const std::string path = TestFolder() + "/lock.removed";
  struct Case {
    int removals;
    int result;
  } cases[] = {
      {objns::LockFile::kTries - 1, 0},
      {objns::LockFile::kTries, objns::kLockGaveUp},
  };
  objns::LockFile::SetRaceHookForTesting(RemoveUnderTake);
  for (const Case& c : cases) {
    g_removals_left = c.removals;
    objns::LockFile lock;
    EXPECT_EQ(lock.Take(path), c.result) << c.removals << " removals";
    EXPECT_EQ(lock.held(), c.result == 0);
    EXPECT_EQ(g_removals_left, 0);
  }
  objns::LockFile::SetRaceHookForTesting(nullptr);
  EXPECT_NE(objns::kLockGaveUp, EWOULDBLOCK);
  EXPECT_NE(objns::kLockGaveUp, EBUSY);
  unlink(path.c_str());
}

// The sweep removes a name's files only when nobody holds its lock: a holder
// in another process or in this one keeps them, also before its file exists
// (a server between its lock and its bind).
TEST(SweepTest, RemovesOnlyTheFilesOfUnheldLocks) {
  const std::string folder = TestFolder();
  enum Lock { kNone, kUnheld, kHeldHere, kHeldElsewhere };
  struct Case {
    const char* name;
    Lock lock;
    bool file;
    bool kept;
  } cases[] = {
      {"dead", kUnheld, true, false},
      {"dead-before-bind", kUnheld, false, false},
      {"live-here", kHeldHere, true, true},
      {"live-elsewhere", kHeldElsewhere, true, true},
      {"live-before-bind", kHeldElsewhere, false, true},
      {"no-lock", kNone, true, true},
  };
  auto lock_path = [&](const Case& c) { return folder + "/sweeplock." + c.name; };
  auto file_path = [&](const Case& c) { return folder + "/sweepfile." + c.name; };
  objns::LockFile here;
  int ready[2], stop[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(stop), 0);
  pid_t holder = fork();
  if (holder == 0) {
    alarm(testsupport::ScaledSeconds(60));
    objns::LockFile held[2];
    int n = 0;
    for (const Case& c : cases)
      if (c.lock == kHeldElsewhere && held[n++].Take(lock_path(c)) != 0) _exit(1);
    (void)!write(ready[1], "r", 1);
    char x;
    (void)!read(stop[0], &x, 1);
    _exit(0);
  }
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  for (const Case& c : cases) {
    if (c.file) close(open(file_path(c).c_str(), O_CREAT | O_WRONLY, 0600));
    if (c.lock == kUnheld) close(open(lock_path(c).c_str(), O_CREAT | O_WRONLY, 0600));
    if (c.lock == kHeldHere) {
      ASSERT_EQ(here.Take(lock_path(c)), 0);
    }
  }
  EXPECT_EQ(objns::SweepUnheldLockFiles("sweeplock.", "sweepfile."), 2);
  for (const Case& c : cases) {
    EXPECT_EQ(access(lock_path(c).c_str(), F_OK) == 0, c.kept && c.lock != kNone) << c.name;
    EXPECT_EQ(access(file_path(c).c_str(), F_OK) == 0, c.kept && c.file) << c.name;
  }
  (void)!write(stop[1], "x", 1);
  waitpid(holder, nullptr, 0);
  for (int fd : {ready[0], ready[1], stop[0], stop[1]}) close(fd);
  here.Remove();
  for (const Case& c : cases) {
    unlink(lock_path(c).c_str());
    unlink(file_path(c).c_str());
  }
}

// A sweep holds a dead server's lock file for a moment, and a new server of
// that name (its creator) tries the lock just then: the creator waits the
// sweep out and takes the name, rather than finding it held. The sweep's
// hook holds it there until the creator has tried once and is trying again.
std::atomic<int> g_creator_tries{0};
std::thread* g_creator = nullptr;
int g_creator_result = -2;
objns::LockFile* g_creator_lock = nullptr;
void CountCreatorTry(const std::string&) { ++g_creator_tries; }
void CreateDuringTheSweep(const std::string& lock_path) {
  g_creator = new std::thread([lock_path] { g_creator_result = g_creator_lock->Take(lock_path); });
  testsupport::PollUntil([] { return g_creator_tries >= 2; });
}

TEST(SweepTest, ACreatorWaitsOutASweepsHoldAndTakesTheName) {
  const std::string folder = TestFolder();
  const std::string lock_path = folder + "/sweeplock.reborn";
  const std::string file_path = folder + "/sweepfile.reborn";
  for (const std::string& path : {lock_path, file_path})
    close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));  // a dead server's files
  objns::LockFile lock;
  g_creator_lock = &lock;
  objns::LockFile::SetRaceHookForTesting(CountCreatorTry);
  objns::SetSweepHookForTesting(CreateDuringTheSweep);
  EXPECT_EQ(objns::SweepUnheldLockFiles("sweeplock.", "sweepfile."), 1);
  objns::SetSweepHookForTesting(nullptr);
  ASSERT_NE(nullptr, g_creator);
  g_creator->join();
  delete g_creator;
  objns::LockFile::SetRaceHookForTesting(nullptr);
  EXPECT_GE(g_creator_tries.load(), 2) << "the creator did not wait";
  ASSERT_EQ(0, g_creator_result) << "the sweep's hold was taken for a server's";
  // The creator holds a new lock file at the name; the dead server's other
  // file is gone.
  struct stat named;
  ASSERT_EQ(stat(lock_path.c_str(), &named), 0);
  EXPECT_NE(access(file_path.c_str(), F_OK), 0);
  objns::LockFile other;
  EXPECT_EQ(other.Take(lock_path), EWOULDBLOCK);
  lock.Remove();
  EXPECT_NE(access(lock_path.c_str(), F_OK), 0);
}

TEST(LockFileTest, NeverOpensThroughALink) {
  const std::string target = TestFolder() + "/target";
  const std::string path = TestFolder() + "/lock.link";
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  objns::LockFile lock;
  EXPECT_EQ(lock.Take(path), ELOOP);
  EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link was followed";
}

}  // namespace
