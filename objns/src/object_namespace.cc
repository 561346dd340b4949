// The runtime folder, name encoding and lock files.
#include "objns/object_namespace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace objns {

const char kRuntimeDirVariable[] = "ORVANE_RUNTIME_DIR";

namespace {

// A folder that only the effective user can enter: a real folder (not a
// link), owned by the user, no group or other permission bits.
bool IsPrivateFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

const char* ChosenFolder() {
  const char* chosen = std::getenv(kRuntimeDirVariable);
  return chosen && chosen[0] == '/' ? chosen : nullptr;
}

std::atomic<void (*)(const std::string&)> g_race_hook{nullptr};

}  // namespace

bool RuntimeFolderChosen() { return ChosenFolder() != nullptr; }

namespace {

// The runtime folder, made when missing: 0 with |*folder| set, or the errno of
// the refusal with |*why| (when given) saying what is wrong and how to fix it.
int CheckRuntimeFolder(std::string* folder, std::string* why) {
  const uid_t euid = ::geteuid();
  const std::string uid = std::to_string(euid);
  const char* chosen = ChosenFolder();
  std::string path;
  if (chosen) {
    path = chosen;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
  } else {
    const std::string user_run = "/run/user/" + uid;
    struct stat st;
    if (::lstat(user_run.c_str(), &st) == 0 && IsPrivateFolder(st))
      path = user_run + "/orvane";
    else
      path = "/tmp/orvane-" + uid;
  }
  const char kElsewhere[] = "set ORVANE_RUNTIME_DIR to a private folder";
  auto refuse = [&](int err, const std::string& reason, const std::string& fix) {
    if (why) {
      *why = "Runtime folder " + path + (chosen ? " (from ORVANE_RUNTIME_DIR)" : "") +
             " is refused: " + reason + "; to fix it, " + fix + kElsewhere + ".";
    }
    return err;
  };
  struct stat st;
  if (::mkdir(path.c_str(), 0700) == 0) {
    ::chmod(path.c_str(), 0700);  // whatever the umask took away
  } else if (errno != EEXIST) {
    const int err = errno;
    return refuse(err, std::string("it cannot be made (") + std::strerror(err) + ")",
                  "make it with mode 0700, or ");
  }
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    return refuse(err, std::string("it cannot be read (") + std::strerror(err) + ")", "");
  }
  if (S_ISLNK(st.st_mode)) return refuse(EACCES, "a symbolic link", "remove it, or ");
  if (!S_ISDIR(st.st_mode)) return refuse(EACCES, "not a folder", "remove it, or ");
  if (st.st_uid != euid)
    return refuse(EACCES, "owner uid " + std::to_string(st.st_uid) + ", not " + uid,
                  "remove it, or ");
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    return refuse(EACCES, std::string("mode ") + mode + ": open to the group or others",
                  "remove it, or chmod 700 it, or ");
  }
  *folder = path;
  return 0;
}

}  // namespace

int RuntimeFolder(std::string* folder) { return CheckRuntimeFolder(folder, nullptr); }

std::string RuntimeFolderProblem() {
  std::string folder, why;
  return CheckRuntimeFolder(&folder, &why) == 0 ? std::string() : why;
}

std::string EncodeName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '%')
      out += "%25";
    else if (c == '/')
      out += "%2F";
    else
      out.push_back(c);
  }
  return out;
}

int NamePath(const std::string& prefix, const std::string& name, std::string* path) {
  std::string folder;
  if (int err = RuntimeFolder(&folder)) return err;
  std::string full = folder + "/" + prefix + EncodeName(name);
  if (full.size() > kMaxNamePath) return ENAMETOOLONG;
  *path = std::move(full);
  return 0;
}

LockFile::~LockFile() { Remove(); }

int LockFile::Take(const std::string& path) {
  if (held()) return EBUSY;
  // A file that its holder removed between our open and our lock is opened
  // again, kTries times at most.
  for (int tries = 0; tries < kTries; ++tries) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    if (auto hook = g_race_hook.load(std::memory_order_relaxed)) hook(path);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      return err;
    }
    // The holder before us may have removed the file between our open and
    // our lock: then the lock is on a file nobody else will find.
    struct stat held_st, named_st;
    if (::fstat(fd, &held_st) == 0 && ::stat(path.c_str(), &named_st) == 0 &&
        held_st.st_dev == named_st.st_dev && held_st.st_ino == named_st.st_ino) {
      fd_ = fd;
      path_ = path;
      return 0;
    }
    ::close(fd);
  }
  return kLockGaveUp;
}

void LockFile::SetRaceHookForTesting(void (*hook)(const std::string& path)) {
  g_race_hook.store(hook, std::memory_order_relaxed);
}

void LockFile::Remove() {
  if (!held()) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace objns
