// Named mutexes and the handle table.
#include "WinHandle.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "WinInternal.h"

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

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR name) {
  auto* object = new WinHandle{WinHandle::kMutex};
  if (!name || !*name) {  // an unnamed mutex has nothing to signal
    SetLastError(ERROR_SUCCESS);
    return winapi_internal::NewHandle(object);
  }
  std::string text = winapi_internal::ToUtf8(name);
  static const char kGlobal[] = "Global\\";
  std::string address;
  if (text.compare(0, sizeof kGlobal - 1, kGlobal) == 0)
    address = text;
  else
    address = std::to_string(::geteuid()) + "/mutex/" + text;

  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (address.size() + 1 > sizeof addr.sun_path) {
    delete object;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Abstract name: a leading NUL, then the text, no padding.
  std::memcpy(addr.sun_path + 1, address.data(), address.size());
  socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + address.size());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    int err = errno;
    delete object;
    winapi_internal::SetLastErrorFromErrno(err);
    return nullptr;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EADDRINUSE) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return winapi_internal::NewHandle(object);
    }
    delete object;
    winapi_internal::SetLastErrorFromErrno(err);
    return nullptr;
  }
  object->fd = fd;
  SetLastError(ERROR_SUCCESS);
  return winapi_internal::NewHandle(object);
}
