// Named mutexes and the handle table.
#include "WinHandle.h"

#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "WinInternal.h"
#include "WinSocketDiag.h"

namespace winapi_internal {
namespace {

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

// Heap-held so that it outlives every static destructor that may close a handle.
std::unordered_set<void*>& Table() {
  static auto* table = new std::unordered_set<void*>();
  return *table;
}

}  // namespace

HANDLE NewHandle(WinHandle* object) {
  std::lock_guard<std::mutex> guard(TableLock());
  Table().insert(object);
  return object;
}

}  // namespace winapi_internal

using winapi_internal::WinHandle;

BOOL CloseHandle(HANDLE handle) {
  {
    std::lock_guard<std::mutex> guard(winapi_internal::TableLock());
    if (!handle || winapi_internal::Table().erase(handle) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  auto* object = static_cast<WinHandle*>(handle);
  if (object->fd >= 0) ::close(object->fd);
  delete object;
  return TRUE;
}

namespace {

const char kGlobalPrefix[] = "Global\\";

// A "Global\" name held machine-wide: a listening abstract socket at NUL + the
// whole name. Returns the handle's socket, or -1 with |*last_error| set:
// ERROR_ALREADY_EXISTS when a process of this user holds the name,
// ERROR_ACCESS_DENIED when another user's process does or the holder cannot
// be asked.
//
// Nobody ever connects to the holder: a prober asks the kernel's socket
// diagnostics whose socket is bound at the name, so the holder accepts
// nothing and its listen queue stays empty however often it is probed.
int HoldGlobalName(const std::string& name, DWORD* last_error) {
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof addr.sun_path) {
    *last_error = ERROR_INVALID_PARAMETER;
    return -1;
  }
  // Abstract name: a leading NUL, then the text, no padding.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  // A holder that goes between our bind and our question frees the name, and
  // one caught between its bind and its listen listens a moment later: bind
  // and ask once more.
  for (int tries = 0; tries < 3; ++tries) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *last_error = DWORD(errno);
      return -1;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0) {
      // The socket listens only to show the name held; as nobody needs to
      // connect, a backlog of 0 keeps whoever does from queueing more than
      // one connection here.
      if (::listen(fd, 0) == 0) {
        *last_error = ERROR_SUCCESS;
        return fd;
      }
      *last_error = DWORD(errno);
      ::close(fd);
      return -1;
    }
    int err = errno;
    ::close(fd);
    if (err != EADDRINUSE) {
      *last_error = DWORD(err);
      return -1;
    }
    winapi_internal::AbstractSocketInfo holder;
    if (winapi_internal::FindAbstractSocket(name, &holder) != 0) break;  // cannot ask
    if (holder.found && holder.listening) {
      *last_error = holder.has_uid && holder.uid == ::geteuid() ? ERROR_ALREADY_EXISTS
                                                                : ERROR_ACCESS_DENIED;
      return -1;
    }
    // Bound but not listening, or gone: give it a moment and look again.
    if (holder.found) ::sched_yield();
  }
  *last_error = ERROR_ACCESS_DENIED;
  return -1;
}

}  // namespace

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR name) {
  if (!name || !*name) {  // an unnamed mutex has nothing to signal
    SetLastError(ERROR_SUCCESS);
    return winapi_internal::NewHandle(new WinHandle{WinHandle::kMutex});
  }
  const std::string text = winapi_internal::ToUtf8(name);
  const bool global = text.compare(0, sizeof kGlobalPrefix - 1, kGlobalPrefix) == 0;

  if (global && !objns::RuntimeFolderChosen()) {
    DWORD last_error = ERROR_SUCCESS;
    int fd = HoldGlobalName(text, &last_error);
    if (fd < 0 && last_error != ERROR_ALREADY_EXISTS) {
      SetLastError(last_error);
      return nullptr;
    }
    auto* object = new WinHandle{WinHandle::kMutex};
    object->fd = fd;
    SetLastError(last_error);
    return winapi_internal::NewHandle(object);
  }

  // Per-user names, and every name of a chosen runtime folder: lock files.
  std::string path;
  int err = objns::NamePath(global ? "global." : "mutex.", text, &path);
  auto lock = std::make_unique<objns::LockFile>();
  if (!err) err = lock->Take(path);
  if (err && err != EWOULDBLOCK) {
    winapi_internal::SetLastErrorFromErrno(err);
    return nullptr;
  }
  auto* object = new WinHandle{WinHandle::kMutex};
  if (!err) object->lock = std::move(lock);
  SetLastError(err ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return winapi_internal::NewHandle(object);
}
