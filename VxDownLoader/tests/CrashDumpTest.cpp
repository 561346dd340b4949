/*
 * Runs the crash child as a separate process with TMPDIR set to a fresh folder, then checks its
 * fatal signal and the single dump it leaves: name shape, timestamp range and sections. A second
 * test plants symbolic links under likely dump names and checks that none is followed and that
 * each dump is a new regular file with mode 0600 and one link. The last test calls
 * CreateNewDumpFile directly with a fixed key. It checks that taken names are skipped, that it
 * gives up after kCrashDumpTries, and that a buffer too small is refused.
 */
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CrashDump.h"
#include "TestDir.h"
#include "sanitizer.h"

extern char** environ;

namespace {

// Runs the crash child with TMPDIR set to `tmp`; returns its wait status.
int RunChild(const std::string& tmp, const char* how, const char* where) {
  // The given TMPDIR comes first; any inherited TMPDIR entry (7 is the length of "TMPDIR=") is
  // dropped, so the child sees only this one.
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
  // -1 means the child never started.
  if (posix_spawn(&pid, VXDL_CRASH_CHILD, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  // Bounded: the child either dies at once or is killed here.
  for (int i = 0; i < testsupport::ScaledMs(300); ++i) {  // 30 s, more when sanitized
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(100 * 1000);
  }
  // Killed and reaped so no child outlives the test; -2 marks the time-out.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return -2;
}

// The same 14-digit local-time form as the dump name, so plain string comparison orders stamps by
// time.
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
    // `before` and `after` bracket the run, so the stamp in the name must lie between them.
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
    // The fixed parts take 13 + 14 + 1 + 4 = 32 characters, so this asks for a number of at least
    // two digits.
    ASSERT_GT(f.size(), 33u);
    ASSERT_EQ(f.substr(f.size() - 4), ".dmp") << f;
    // The number starts at offset 28 and is size − 32 characters long.
    std::string number = f.substr(28, f.size() - 32);
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << f;
    // Characters 13 to 26 are the stamp.
    EXPECT_GE(f.substr(13, 14), Stamp(before)) << c.how;
    EXPECT_LE(f.substr(13, 14), Stamp(after)) << c.how;

    std::string dump = dir.Read(files[0]);
    EXPECT_NE(dump.find("signal: " + std::to_string(c.sig) + " ("), std::string::npos) << c.how;
    EXPECT_NE(dump.find("\naddress: 0x"), std::string::npos) << c.how;
    EXPECT_NE(dump.find("\nregisters:\n"), std::string::npos) << c.how;
    EXPECT_NE(dump.find("\nbacktrace:\n"), std::string::npos) << c.how;
    size_t maps = dump.find("\nmemory map:\n");
    ASSERT_NE(maps, std::string::npos) << c.how;
    // Searched only after the memory map header, so the program name must appear in a mapping
    // line.
    EXPECT_NE(dump.find("vxdl_crash_child", maps), std::string::npos) << c.how;  // a mapping of the program
    if (std::string(c.how) == "segv") {
      // The child writes through a null pointer, so the fault address is zero.
      EXPECT_NE(dump.find("address: 0x0000000000000000\n"), std::string::npos);
    }
  }
}

TEST(CrashDump, PlantedLinksAreNotFollowedAndEachDumpIsANewPrivateFile) {
  TestDir dir;
  TestDir other;
  const std::string victim = other("victim.txt");
  other.Write("victim.txt", "keep me");
  // Links under the names an unseeded rand() gave, for the next seconds, and
  // one more into a folder that does not exist.
  time_t now = time(nullptr);
  for (int i = 0; i < 6; ++i) {
    std::string name = "VxDownLoader_" + Stamp(now + i) + "_1804289383.dmp";
    ASSERT_EQ(0, symlink(victim.c_str(), dir(name).c_str()));
  }
  // A dangling link into `other`: following it would try to create a file there.
  ASSERT_EQ(0, symlink(other("missing/x").c_str(), dir("VxDownLoader_dangling.dmp").c_str()));
  ASSERT_TRUE(WIFSIGNALED(RunChild(dir.path(), "abort", "main")));
  ASSERT_TRUE(WIFSIGNALED(RunChild(dir.path(), "segv", "main")));

  EXPECT_EQ("keep me", other.Read("victim.txt"));
  // Only victim.txt is in `other`, so nothing was written or created through a link.
  EXPECT_EQ(std::vector<std::string>{"victim.txt"}, other.List());
  std::vector<std::string> numbers;
  for (const std::string& f : dir.List()) {
    struct stat st;
    ASSERT_EQ(0, lstat(dir(f).c_str(), &st)) << f;
    // Planted links are skipped; every other entry must be a dump.
    if (S_ISLNK(st.st_mode)) continue;
    ASSERT_TRUE(S_ISREG(st.st_mode)) << f;
    // Only the permission bits are compared; one link means no other name points at the file.
    EXPECT_EQ(0600u, st.st_mode & 07777) << f;
    EXPECT_EQ(1u, st.st_nlink) << f;
    EXPECT_NE(dir.Read(f).find("VxDownLoader crash dump\n"), std::string::npos) << f;
    numbers.push_back(f.substr(28, f.size() - 32));
  }
  // Two crashes, two dumps.
  ASSERT_EQ(2u, numbers.size());
  // Drawn from the kernel's random source: not the same number every run.
  EXPECT_NE(numbers[0], numbers[1]);
}

TEST(CrashDump, AnExistingNameIsNeverOpened) {
  const uint64_t key = 0x0123456789abcdefull;
  char path[PATH_MAX];
  // The names this key gives, in order, until all are taken.
  TestDir first;
  std::string prefix = first("VxDownLoader_20240102030405_");
  std::vector<std::string> names;
  // Each call must take a name not yet used.
  for (int i = 0; i < kCrashDumpTries; ++i) {
    int fd = CreateNewDumpFile(prefix.c_str(), key, path, sizeof(path));
    ASSERT_GE(fd, 0) << i;
    close(fd);
    names.push_back(path);
  }
  EXPECT_EQ(static_cast<size_t>(kCrashDumpTries), std::set<std::string>(names.begin(), names.end()).size());
  EXPECT_EQ(-1, CreateNewDumpFile(prefix.c_str(), key, path, sizeof(path)));  // gives up
  // The failed call created no file.
  EXPECT_EQ(static_cast<size_t>(kCrashDumpTries), first.List().size());

  // A link planted under the first name is passed over for the second.
  TestDir shared;
  shared.Write("victim.txt", "keep me");
  std::string firstName = names[0].substr(names[0].rfind('/') + 1);
  // Planted in a fresh folder under the name the first call gave.
  ASSERT_EQ(0, symlink(shared("victim.txt").c_str(), shared(firstName).c_str()));
  prefix = shared("VxDownLoader_20240102030405_");
  int fd = CreateNewDumpFile(prefix.c_str(), key, path, sizeof(path));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(4, write(fd, "dump", 4));
  close(fd);
  // Base names are compared: the second name of the sequence was used.
  EXPECT_EQ(names[1].substr(names[1].rfind('/')), std::string(path).substr(std::string(path).rfind('/')));
  EXPECT_EQ("keep me", shared.Read("victim.txt"));
  // The write reached the new file, not the link's target.
  EXPECT_EQ("dump", shared.Read(names[1].substr(names[1].rfind('/') + 1)));

  // A name that does not fit the buffer is no dump.
  char small[8];
  // Eight bytes cannot hold even the prefix.
  EXPECT_EQ(-1, CreateNewDumpFile(prefix.c_str(), key, small, sizeof(small)));
}

}  // namespace
