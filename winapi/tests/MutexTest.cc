#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "runtime_folder.h"
#include "sanitizer.h"
#include "second_user.h"
#include "windows.h"

namespace {

std::wstring UniqueName(const wchar_t* prefix) {
  std::random_device rd;
  return std::wstring(prefix) + L"winapi-mutex-" + std::to_wstring(getpid()) + L"-" +
         std::to_wstring(rd());
}

// A child process that holds `name` until told to close it ('c') or to end ('x');
// as |user| when one is given.
class MutexHolder {
 public:
  explicit MutexHolder(const std::wstring& name, const testsupport::SecondUser* user = nullptr) {
    if (pipe(toChild_) != 0 || pipe(fromChild_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      alarm(testsupport::ScaledSeconds(300));  // ends a holder that a stuck test forgot
      if (user && !testsupport::BecomeSecondUser(*user)) _exit(3);
      HANDLE h = CreateMutexW(nullptr, TRUE, name.c_str());
      char ok = (h && GetLastError() == 0) ? 'r' : 'f';
      (void)!write(fromChild_[1], &ok, 1);
      char cmd = 0;
      while (read(toChild_[0], &cmd, 1) == 1) {
        if (cmd == 'c') {
          CloseHandle(h);
          (void)!write(fromChild_[1], "k", 1);
        } else {
          break;
        }
      }
      _exit(0);
    }
    char ok = 0;
    ready_ = read(fromChild_[0], &ok, 1) == 1 && ok == 'r';
  }
  ~MutexHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {toChild_[0], toChild_[1], fromChild_[0], fromChild_[1]})
      if (fd >= 0) close(fd);
  }
  bool ready() const { return ready_; }
  bool Close() {
    char ack = 0;
    return write(toChild_[1], "c", 1) == 1 && read(fromChild_[0], &ack, 1) == 1 && ack == 'k';
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int toChild_[2] = {-1, -1};
  int fromChild_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Creates the mutex and returns GetLastError(), closing the handle again.
DWORD Probe(const std::wstring& name) {
  HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
  DWORD err = GetLastError();
  EXPECT_NE(h, nullptr);
  EXPECT_TRUE(CloseHandle(h));
  return err;
}

using testsupport::RuntimeDirSetting;

using testsupport::RuntimeDir;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Each name form in the test's own runtime folder (as the test main chooses
// it), and "Global\" names also with no folder chosen, where they are
// machine-wide abstract sockets. (Per-user names would then live in the
// user's default runtime folder, which every run shares: objns_tests checks
// that folder where it is a test's own.)
struct Placement {
  const wchar_t* prefix;
  bool chosen_folder;
};

std::string PlacementName(const Placement& p) {
  return std::string(*p.prefix ? "Global" : "PerUser") + (p.chosen_folder ? "InTheTestFolder" : "WithoutAFolder");
}
// The test's name in CTest, which names a parameter by how it prints.
void PrintTo(const Placement& p, std::ostream* os) { *os << PlacementName(p); }

class NamedMutex : public ::testing::TestWithParam<Placement> {
 protected:
  NamedMutex() : setting_(GetParam().chosen_folder ? std::getenv("ORVANE_RUNTIME_DIR") : nullptr) {}
  RuntimeDirSetting setting_;
};

TEST_P(NamedMutex, ExistsWhileAnotherProcessHoldsIt) {
  std::wstring name = UniqueName(GetParam().prefix);
  {
    MutexHolder holder(name);
    ASSERT_TRUE(holder.ready());
    EXPECT_EQ(Probe(name), DWORD(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(holder.Close());
    EXPECT_EQ(Probe(name), DWORD(ERROR_SUCCESS));
  }
  MutexHolder holder(name);
  ASSERT_TRUE(holder.ready());
  EXPECT_EQ(Probe(name), DWORD(ERROR_ALREADY_EXISTS));
  holder.Kill();
  EXPECT_EQ(Probe(name), DWORD(ERROR_SUCCESS));
}

TEST_P(NamedMutex, SecondCreateInOneProcessSeesTheFirst) {
  std::wstring name = UniqueName(GetParam().prefix);
  HANDLE first = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(Probe(name), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_FALSE(CloseHandle(first));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(Probe(name), DWORD(ERROR_SUCCESS));
}

INSTANTIATE_TEST_SUITE_P(Placements, NamedMutex,
                         ::testing::Values(Placement{L"Global\\", true}, Placement{L"", true},
                                           Placement{L"Global\\", false}),
                         [](const ::testing::TestParamInfo<Placement>& info) {
                           return PlacementName(info.param);
                         });

// Binds the abstract address by hand: exact length, or padded to the full
// size; listening when asked.
int BindAbstract(const std::string& text, bool padded, bool listening) {
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, text.data(), text.size());
  socklen_t len = padded ? socklen_t(sizeof addr)
                         : socklen_t(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
                  (listening && listen(fd, 4) != 0))) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(NamedMutexTest, PerUserNamesAreLockFilesInTheRuntimeFolder) {
  std::wstring local = UniqueName(L"");
  std::wstring global = UniqueName(L"Global\\");
  for (const auto& [name, file] :
       {std::make_pair(local, "/mutex." + std::string(local.begin(), local.end())),
        std::make_pair(global, "/global." + std::string(global.begin(), global.end()))}) {
    const std::string path = RuntimeDir() + file;
    HANDLE h = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(Exists(path)) << path;
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(Exists(path)) << "the creator's close removes the file";
  }
  // "/" in a name is encoded, never a folder.
  HANDLE h = CreateMutexW(nullptr, TRUE, L"a/b%c");
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(Exists(RuntimeDir() + "/mutex.a%2Fb%25c"));
  EXPECT_TRUE(CloseHandle(h));
}

TEST(NamedMutexTest, MachineWideGlobalNameIsTheExactAbstractAddress) {
  RuntimeDirSetting setting(nullptr);
  std::wstring global = UniqueName(L"Global\\");
  std::string text(global.begin(), global.end());
  int padded = BindAbstract(text, true, true);
  ASSERT_GE(padded, 0);
  EXPECT_EQ(Probe(global), DWORD(ERROR_SUCCESS)) << "a padded address is another name";
  int exact = BindAbstract(text, false, true);
  ASSERT_GE(exact, 0);
  EXPECT_EQ(Probe(global), DWORD(ERROR_ALREADY_EXISTS));
  close(exact);
  close(padded);
  // While held, the name is taken for everyone.
  HANDLE h = CreateMutexW(nullptr, TRUE, global.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_LT(BindAbstract(text, false, false), 0);
  EXPECT_TRUE(CloseHandle(h));
}

// The sockets that /proc/net/unix lists at the abstract address NUL + |text|:
// the bound one and every connection waiting in its listen queue.
int SocketsAt(const std::string& text) {
  FILE* table = std::fopen("/proc/net/unix", "r");
  if (!table) return -1;
  const std::string want = "@" + text;
  int count = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, table)) {
    std::string entry(line);
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == ' ')) entry.pop_back();
    size_t space = entry.rfind(' ');
    if (space != std::string::npos && entry.compare(space + 1, std::string::npos, want) == 0)
      ++count;
  }
  std::fclose(table);
  return count;
}

// However often its own user probes a held "Global\" name, the answer is
// "already exists", and the holder gathers no connections.
TEST(NamedMutexTest, GlobalNameHeldByThisUserExistsAfterAnyNumberOfProbes) {
  RuntimeDirSetting setting(nullptr);
  std::wstring name = UniqueName(L"Global\\");
  const std::string text(name.begin(), name.end());
  MutexHolder holder(name);
  ASSERT_TRUE(holder.ready());
  EXPECT_EQ(SocketsAt(text), 1);
  constexpr int kProbes = 100000;
  int probes = 0;
  DWORD error = ERROR_ALREADY_EXISTS;
  for (; probes < kProbes && error == ERROR_ALREADY_EXISTS; ++probes) {
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    error = GetLastError();
    if (h) CloseHandle(h);
    if (!h && error == ERROR_ALREADY_EXISTS) error = ERROR_INVALID_HANDLE;
  }
  EXPECT_EQ(error, DWORD(ERROR_ALREADY_EXISTS)) << "at probe " << probes;
  EXPECT_EQ(SocketsAt(text), 1) << "sockets at the holder's name";
  ASSERT_TRUE(holder.Close());
  EXPECT_EQ(Probe(name), DWORD(ERROR_SUCCESS)) << "a released name is taken";
}

// CreateMutexW of |name| in a child that is |user|: the handle (null or
// not) and GetLastError.
std::pair<bool, DWORD> CreateAs(const testsupport::SecondUser& user, const std::wstring& name) {
  int result[2];
  if (pipe(result) != 0) return {false, DWORD(-1)};
  pid_t pid = fork();
  if (pid == 0) {
    alarm(testsupport::ScaledSeconds(60));
    if (!testsupport::BecomeSecondUser(user)) _exit(3);
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    uint32_t out[2] = {h != nullptr, GetLastError()};
    (void)!write(result[1], out, sizeof out);
    _exit(0);
  }
  close(result[1]);
  uint32_t out[2] = {0, uint32_t(-1)};
  ssize_t got = read(result[0], out, sizeof out);
  close(result[0]);
  waitpid(pid, nullptr, 0);
  if (got != ssize_t(sizeof out)) return {false, DWORD(-1)};
  return {out[0] != 0, DWORD(out[1])};
}

// A "Global\" name that another user holds, or that nobody can be asked
// about, is not opened for this user.
TEST(NamedMutexTest, GlobalNameOfSomeoneElseIsAccessDenied) {
  RuntimeDirSetting setting(nullptr);
  {
    std::wstring name = UniqueName(L"Global\\");
    int bound = BindAbstract(std::string(name.begin(), name.end()), false, false);
    ASSERT_GE(bound, 0);
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, TRUE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ERROR_ACCESS_DENIED, 5L);
    close(bound);
  }
  testsupport::SecondUser other;
  std::string why;
  if (!testsupport::GetSecondUser(&other, &why)) GTEST_SKIP() << why;
  std::wstring name = UniqueName(L"Global\\");
  MutexHolder holder(name, &other);
  ASSERT_TRUE(holder.ready());
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, TRUE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(holder.Close());
  EXPECT_EQ(Probe(name), DWORD(ERROR_SUCCESS));

  // And the other way round: this user's name, probed by the other user.
  HANDLE mine = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(CreateAs(other, name), std::make_pair(false, DWORD(ERROR_ACCESS_DENIED)));
  EXPECT_TRUE(CloseHandle(mine));
  EXPECT_EQ(CreateAs(other, name), std::make_pair(true, DWORD(ERROR_SUCCESS)));
}

TEST(NamedMutexTest, NamesThatCannotBeMadeGiveNull) {
  struct Case {
    const char* what;
    std::wstring name;
    bool chosen_folder;
    DWORD error;
  } cases[] = {
      {"per-user name too long for its path", std::wstring(120, L'x'), true, ENAMETOOLONG},
      {"machine-wide name too long for an address", L"Global\\" + std::wstring(120, L'x'), false,
       DWORD(ERROR_INVALID_PARAMETER)},
  };
  for (const Case& c : cases) {
    RuntimeDirSetting setting(c.chosen_folder ? std::getenv("ORVANE_RUNTIME_DIR") : nullptr);
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, TRUE, c.name.c_str()), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // A lock file that keeps being removed under the lock is a failure of its
  // own, not "already exists".
  objns::LockFile::SetRaceHookForTesting([](const std::string& path) { unlink(path.c_str()); });
  for (const wchar_t* prefix : {L"", L"Global\\"}) {
    std::wstring name = UniqueName(prefix);
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, TRUE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(objns::kLockGaveUp));
  }
  objns::LockFile::SetRaceHookForTesting(nullptr);
  // A runtime folder open to others is not used.
  const std::string open_folder = RuntimeDir() + "/open";
  ASSERT_EQ(mkdir(open_folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open_folder.c_str(), 0755), 0);
  RuntimeDirSetting setting(open_folder.c_str());
  for (const wchar_t* prefix : {L"", L"Global\\"}) {
    std::wstring name = UniqueName(prefix);
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, TRUE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(EACCES));
  }
}

}  // namespace
