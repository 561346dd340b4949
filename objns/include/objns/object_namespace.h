#ifndef OBJNS_OBJECT_NAMESPACE_H_
#define OBJNS_OBJECT_NAMESPACE_H_

// Where the names of pipes and named mutexes live: files in the user's
// runtime folder, a folder that only the user can enter, so that nobody else
// can take, list or reach a name of this user.
//
// The runtime folder is ORVANE_RUNTIME_DIR when that is an absolute path,
// else /run/user/<euid>/orvane when /run/user/<euid> is the user's private
// folder, else /tmp/orvane-<euid>. It is created with mode 0700 when missing
// and used only when it is a real folder of the effective user with no group
// or other permission bits.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace objns {

// The longest path a name may have: what sun_path holds besides its NUL.
constexpr size_t kMaxNamePath = sizeof(sockaddr_un::sun_path) - 1;

// The environment variable that chooses the runtime folder.
extern const char kRuntimeDirVariable[];

// The runtime folder, created when missing. 0, or the errno of the failure
// (EACCES when the folder is a link, belongs to someone else or is open to
// others).
int RuntimeFolder(std::string* folder);

// Why the runtime folder is refused, for a person to act on: one line that
// names the folder, what is wrong with it and how to fix it. Empty when the
// folder can be used (it is made when missing).
std::string RuntimeFolderProblem();

// True when the runtime folder is chosen by ORVANE_RUNTIME_DIR.
bool RuntimeFolderChosen();

// A name as a file name: "%" becomes "%25" and "/" becomes "%2F".
std::string EncodeName(const std::string& name);

// The path of |name| in the runtime folder: folder "/" |prefix| encoded name.
// 0, the runtime folder's errno, or ENAMETOOLONG when the path does not fit
// in a socket address.
int NamePath(const std::string& prefix, const std::string& name, std::string* path);

// Removes what dead processes left in the runtime folder: for every lock file
// |lock_prefix| + S whose lock can be taken (then nobody holds it), the file
// |file_prefix| + S and then the lock file, under that lock and with the same
// device-and-inode check as LockFile::Take. A lock that is held, by another
// process or by this one, keeps its files. The sweep holds each lock shared,
// which a LockFile::Take that meets it tells from a holder's exclusive lock:
// it waits the sweep out instead of finding the name held. One sweep runs at
// a time in the folder; another that comes meanwhile returns at once.
// Returns the lock files removed.
int SweepUnheldLockFiles(const std::string& lock_prefix, const std::string& file_prefix);

// For tests: runs |hook| with the lock file's path while a sweep holds its
// lock, before it removes the files (null: nothing).
void SetSweepHookForTesting(void (*hook)(const std::string& lock_path));

// LockFile::Take's error when the file was removed under it on every try:
// ECANCELED, which none of Take's steps (open, flock, fstat, stat) returns,
// so that it is never taken for "held by another process" (EWOULDBLOCK, which
// on Linux is EAGAIN) nor for a failure of the file system.
constexpr int kLockGaveUp = ECANCELED;

// An exclusive lock file. Taking it opens (creating, mode 0600, never through
// a symbolic link) the file and locks it with flock; the lock goes when the
// holder closes it or dies. A file removed by its holder between another
// process's open and lock is detected and opened again.
class LockFile {
 public:
  LockFile() = default;
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // 0 when taken; EWOULDBLOCK when another open file holds the lock;
  // kLockGaveUp when the file was removed between the open and the lock of
  // every try; else the errno of the failure. A sweep's brief hold is waited
  // out (1 s at most), and the file it removes is opened again.
  int Take(const std::string& path);
  // The tries of Take.
  static constexpr int kTries = 16;

  // For tests: runs |hook| with the path between the open and each lock try
  // of Take (null: nothing), where another process's removal would come.
  static void SetRaceHookForTesting(void (*hook)(const std::string& path));
  // Removes the file, then releases the lock. Nothing when not held.
  void Remove();
  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace objns

#endif  // OBJNS_OBJECT_NAMESPACE_H_
