// The runtime folder, name encoding and lock files.
#include "objns/object_namespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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
std::atomic<void (*)(const std::string&)> g_sweep_hook{nullptr};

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

namespace {

// LockOnce's result when the file was removed between its open and its lock.
constexpr int kRemovedUnderUs = -1;

// How long a creator waits out a sweep's hold on the lock file that it
// opened, in sleeps that double from the first to the last: a sweep holds a
// lock for a few system calls, so only a sweeper that lost the processor
// holds it longer. 1 s in all at most.
constexpr int kSweepWaitFirstUs = 50;
constexpr int kSweepWaitLastUs = 10000;
constexpr int kSweepWaitTotalUs = 1000000;

// Whether |fd| is the file that |path| names now.
bool StillNamed(int fd, const std::string& path) {
  struct stat held_st, named_st;
  return ::fstat(fd, &held_st) == 0 && ::stat(path.c_str(), &named_st) == 0 &&
         held_st.st_dev == named_st.st_dev && held_st.st_ino == named_st.st_ino;
}

// Takes the lock of |fd| for a creator: exclusive. A server holds its lock
// file exclusively, a sweep (see SweepUnheldLockFiles) shared, so when the
// exclusive lock is refused, a shared one tells the two apart: refused too,
// a server holds the name (EWOULDBLOCK); taken, only a sweep does, which is
// waited out, or the file it removes is left for a new one
// (kRemovedUnderUs). |hook| runs before each try.
int LockExclusive(int fd, const std::string& path, void (*hook)(const std::string&)) {
  int waited_us = 0;
  for (int sleep_us = kSweepWaitFirstUs;;) {
    if (hook) hook(path);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    const int err = errno;
    if (err != EWOULDBLOCK || ::flock(fd, LOCK_SH | LOCK_NB) != 0) return err;
    ::flock(fd, LOCK_UN);
    if (!StillNamed(fd, path)) return kRemovedUnderUs;
    if (waited_us >= kSweepWaitTotalUs) return EWOULDBLOCK;
    ::usleep(sleep_us);
    waited_us += sleep_us;
    sleep_us = sleep_us * 2 > kSweepWaitLastUs ? kSweepWaitLastUs : sleep_us * 2;
  }
}

// Opens |path| (with |create|, as a new file of mode 0600 when missing; never
// through a symbolic link) and takes its lock, exclusive for a creator
// (|create|) and shared for a sweep, running |hook| between the open and
// each try: 0 with |*fd| set, the errno of the open or the lock, or
// kRemovedUnderUs.
int LockOnce(const std::string& path, bool create, void (*hook)(const std::string&), int* fd) {
  *fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (*fd < 0) return errno;
  int err = 0;
  if (create) {
    err = LockExclusive(*fd, path, hook);
  } else {
    if (hook) hook(path);
    if (::flock(*fd, LOCK_SH | LOCK_NB) != 0) err = errno;
  }
  // The holder before us removed the file between our open and our lock: the
  // lock is on a file nobody else will find.
  if (!err && !StillNamed(*fd, path)) err = kRemovedUnderUs;
  if (err) {
    ::close(*fd);
    *fd = -1;
  }
  return err;
}

}  // namespace

int LockFile::Take(const std::string& path) {
  if (held()) return EBUSY;
  // A file that its holder removed between our open and our lock is opened
  // again, kTries times at most.
  for (int tries = 0; tries < kTries; ++tries) {
    int fd = -1;
    const int err = LockOnce(path, true, g_race_hook.load(std::memory_order_relaxed), &fd);
    if (err == kRemovedUnderUs) continue;
    if (err) return err;
    fd_ = fd;
    path_ = path;
    return 0;
  }
  return kLockGaveUp;
}

int SweepUnheldLockFiles(const std::string& lock_prefix, const std::string& file_prefix) {
  std::string folder;
  if (RuntimeFolder(&folder) != 0) return 0;
  // One sweep at a time in the folder, held on the folder itself: sweeps
  // hold lock files shared, and a sweep that found a file unheld while
  // another removed it could otherwise remove the next server's file of
  // that name. A sweep already under way does this one's work.
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return 0;
  if (::flock(folder_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(folder_fd);
    return 0;
  }
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strncmp(entry->d_name, lock_prefix.c_str(), lock_prefix.size()) == 0)
        names.emplace_back(entry->d_name + lock_prefix.size());
    }
    ::closedir(dir);
  }
  void (*hook)(const std::string&) = g_sweep_hook.load(std::memory_order_relaxed);
  int removed = 0;
  for (const std::string& name : names) {
    const std::string lock_path = folder + "/" + lock_prefix + name;
    // Never created here: a file that its holder has just removed stays gone.
    int fd = -1;
    if (LockOnce(lock_path, false, nullptr, &fd) != 0) continue;  // held, gone or replaced
    if (hook) hook(lock_path);
    // Nobody held the lock, so nobody serves the name: its files are a dead
    // process's. The lock file goes last: a sweep cut short leaves it to the
    // next one.
    ::unlink((folder + "/" + file_prefix + name).c_str());
    ::unlink(lock_path.c_str());
    ::close(fd);
    ++removed;
  }
  ::close(folder_fd);
  return removed;
}

void LockFile::SetRaceHookForTesting(void (*hook)(const std::string& path)) {
  g_race_hook.store(hook, std::memory_order_relaxed);
}

void SetSweepHookForTesting(void (*hook)(const std::string& lock_path)) {
  g_sweep_hook.store(hook, std::memory_order_relaxed);
}

void LockFile::Remove() {
  if (!held()) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace objns
