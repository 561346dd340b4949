#include "private_tmp.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sanitizer.h"

namespace testsupport {

namespace {

bool WriteFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// In the child: a mount namespace of its own (as root, or else in a user
// namespace that maps the user to itself), with fresh memory file systems on
// /tmp and on /run/user where there is one. "" or what failed.
std::string EnterPrivateTmp() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("no mount namespace of its own: ") + std::strerror(errno);
    if (!WriteFile("/proc/self/setgroups", "deny") ||
        !WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return std::string("no identity in a user namespace: ") + std::strerror(errno);
  }
  // Nothing mounted here reaches the rest of the system.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mounts cannot be made private: ") + std::strerror(errno);
  if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
    return std::string("no /tmp of its own: ") + std::strerror(errno);
  struct stat st;
  if (::stat("/run/user", &st) == 0 && S_ISDIR(st.st_mode) &&
      ::mount("tmpfs", "/run/user", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
    return std::string("no /run/user of its own: ") + std::strerror(errno);
  return std::string();
}

}  // namespace

bool InPrivateTmp(const std::function<std::string()>& checks, std::string* failures, std::string* why) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    *why = std::string("fork: ") + std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  if (pid == 0) {
    ::alarm(ScaledSeconds(60));  // never outlives a stuck test
    ::close(out[0]);
    const std::string entered = EnterPrivateTmp();
    // The first byte says whether the checks ran.
    const std::string report = entered.empty() ? "1" + checks() : "0" + entered;
    (void)!::write(out[1], report.data(), report.size());
    _exit(0);
  }
  ::close(out[1]);
  std::string report;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (report.empty() || !WIFEXITED(status)) {
    *failures = "the checks ended without a report (wait status " + std::to_string(status) + ")";
    return true;
  }
  if (report[0] == '0') {
    *why = report.substr(1);
    return false;
  }
  *failures = report.substr(1);
  return true;
}

}  // namespace testsupport
