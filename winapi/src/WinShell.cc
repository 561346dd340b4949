// File attributes and shell folders.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "WinInternal.h"
#include "shlobj.h"

using winapi_internal::SetLastErrorFromErrno;
using winapi_internal::ToUtf8;

// Maps stat() results to attributes. A directory gets only FILE_ATTRIBUTE_DIRECTORY. A file with
// no write bit for owner, group or others gets READONLY (mode 0444), and any other file gets
// NORMAL (0644).
DWORD GetFileAttributesW(LPCWSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  if (::stat(ToUtf8(path).c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  DWORD attr = FILE_ATTRIBUTE_NORMAL;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr = FILE_ATTRIBUTE_READONLY;
  return attr;
}

// Answers only CSIDL_APPDATA. Trailing slashes are trimmed but a lone "/" is kept, so "/data/"
// becomes "/data". FALSE also when the path plus its NUL exceeds MAX_PATH.
BOOL SHGetSpecialFolderPathW(HWND, LPWSTR path, int csidl, BOOL create) {
  if (!path || csidl != CSIDL_APPDATA) return FALSE;
  std::string folder;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') {  // a relative value is invalid and ignored
    folder = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return FALSE;
    folder = std::string(home) + "/.local/share";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::wstring wide = winapi_internal::FromUtf8(folder);
  if (create) SHCreateDirectory(nullptr, wide.c_str());
  return winapi_internal::CopyOut(wide, path, MAX_PATH) ? TRUE : FALSE;
}

int SHCreateDirectory(HWND, LPCWSTR path) {
  if (!path || !*path) return int(ERROR_INVALID_PARAMETER);
  std::string p = ToUtf8(path);
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? int(ERROR_ALREADY_EXISTS) : EEXIST;
  // Create each missing folder along the path.
  for (size_t pos = 1; pos <= p.size(); ++pos) {
    // Stops at each slash and at the end of the path, so "/a/b" makes "/a" and then "/a/b".
    // Starting at 1 skips the empty prefix of an absolute path. Parts that already exist are
    // passed over; any other mkdir failure returns its errno.
    if (pos != p.size() && p[pos] != '/') continue;
    std::string part = p.substr(0, pos);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  }
  return int(ERROR_SUCCESS);
}
