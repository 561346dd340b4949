#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <string>

#include "windows.h"

namespace {

std::wstring UniqueName(const wchar_t* prefix) {
  std::random_device rd;
  return std::wstring(prefix) + L"winapi-mutex-" + std::to_wstring(getpid()) + L"-" +
         std::to_wstring(rd());
}

// A child process that holds `name` until told to close it ('c') or to end ('x').
class MutexHolder {
 public:
  explicit MutexHolder(const std::wstring& name) {
    if (pipe(toChild_) != 0 || pipe(fromChild_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      alarm(30);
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

class NamedMutex : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(NamedMutex, ExistsWhileAnotherProcessHoldsIt) {
  std::wstring name = UniqueName(GetParam());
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

INSTANTIATE_TEST_SUITE_P(Namespaces, NamedMutex, ::testing::Values(L"Global\\", L""));

TEST(NamedMutexTest, SecondCreateInOneProcessSeesTheFirst) {
  std::wstring name = UniqueName(L"");
  HANDLE first = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(Probe(name), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_FALSE(CloseHandle(first));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// Binds the abstract address by hand: exact length, or padded to the full size.
int BindAbstract(const std::string& text, bool padded) {
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, text.data(), text.size());
  socklen_t len = padded ? socklen_t(sizeof addr)
                         : socklen_t(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(NamedMutexTest, UsesTheExactAbstractAddress) {
  std::wstring global = UniqueName(L"Global\\");
  std::wstring local = UniqueName(L"");
  std::string globalText(global.begin(), global.end());
  std::string localText = std::to_string(geteuid()) + "/mutex/" +
                          std::string(local.begin(), local.end());
  for (const auto& [name, text] : {std::make_pair(global, globalText),
                                   std::make_pair(local, localText)}) {
    int padded = BindAbstract(text, true);
    ASSERT_GE(padded, 0);
    EXPECT_EQ(Probe(name), DWORD(ERROR_SUCCESS)) << "a padded address is another name";
    int exact = BindAbstract(text, false);
    ASSERT_GE(exact, 0);
    EXPECT_EQ(Probe(name), DWORD(ERROR_ALREADY_EXISTS));
    close(exact);
    close(padded);
  }
}

TEST(NamedMutexTest, NameTooLongForAnAddressFails) {
  std::wstring name = L"Global\\" + std::wstring(200, L'x');
  EXPECT_EQ(CreateMutexW(nullptr, TRUE, name.c_str()), nullptr);
}

}  // namespace
