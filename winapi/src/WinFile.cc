// Files, temporary folder, INI lookup and the registry stand-in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>

#include "WinInternal.h"
#include "shlobj.h"

using winapi_internal::FromUtf8;
using winapi_internal::SetLastErrorFromErrno;
using winapi_internal::ToUtf8;

namespace {

// Copies bytes through a 64 KiB buffer into `to`, which is created or truncated with only the
// permission bits of `mode` (0100644 gives 0644). Returns false if any open, read, write or close
// fails. errno is restored after the closes, so it keeps the value set by the first failing call.
bool CopyFileContents(const std::string& from, const std::string& to, mode_t mode) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777);
  if (out < 0) {
    int err = errno;
    ::close(in);
    errno = err;
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // The inner loop resumes after short writes. A write of zero bytes counts as failure so the
    // loop cannot spin. That break leaves only the inner loop, which is why `ok` is checked again
    // after it.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  int err = errno;
  if (::close(out) != 0) ok = false;
  ::close(in);
  errno = err;
  return ok;
}

// Strips spaces, tabs, CR and LF at both ends, so "  a b\r" gives "a b" and an all-blank string
// gives "".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Folds only ASCII A-Z, so any other byte, including every UTF-8 multi-byte sequence, must match
// exactly.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Finds `key` in `section` of an INI file: the first match counts.
bool LookupIni(const std::string& file, const std::string& section, const std::string& key,
               std::string* value) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  bool inSection = false, first = true;
  while (std::getline(in, line)) {
    // A UTF-8 byte-order mark is removed from the first line only, so a file saved with one still
    // matches its first header.
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';') continue;
    // "[ Video ]" matches section "video". A header with no ']' leaves the following lines outside
    // every section until the next valid header.
    if (t[0] == '[') {
      size_t close = t.find(']');
      inSection = close != std::string::npos && EqualNoCase(Trim(t.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    size_t eq = t.find('=');
    // Comments are recognised only at the start of a line, so "Width = 800 ;x" yields "800 ;x".
    if (eq == std::string::npos || !EqualNoCase(Trim(t.substr(0, eq)), key)) continue;
    *value = Trim(t.substr(eq + 1));
    return true;
  }
  return false;
}

}  // namespace

// Moves a file or directory by rename. The flags decide two things: whether an existing target is
// refused, and whether a cross-device move of a regular file falls back to a copy.
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
  if (!existingFileName || !*existingFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    SetLastError(ERROR_INVALID_PARAMETER);  // no boot-time moves here: the file stays
    return FALSE;
  }
  if (!newFileName || !*newFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string from = ToUtf8(existingFileName), to = ToUtf8(newFileName);
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  struct stat target;
  // lstat is used for both paths. A symbolic link is moved as the link itself, and any entry at
  // the target, even a dangling link, blocks the move unless MOVEFILE_REPLACE_EXISTING is given.
  if (!replace && ::lstat(to.c_str(), &target) == 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return TRUE;
  if (errno != EXDEV || !(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(st.st_mode)) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // Across file systems: copy next to the target, move it into place, then
  // remove the original, so that a failure leaves the original intact.
  std::string temp = to + ".moving." + std::to_string(::getpid());
  // For target "/mnt/b/x.dat" in process 4242 the copy goes to "/mnt/b/x.dat.moving.4242", on the
  // target's file system, so the following rename stays on one device. errno can be 0 after a
  // zero-byte write, hence the EIO fallback.
  if (!CopyFileContents(from, temp, st.st_mode)) {
    int err = errno;
    ::unlink(temp.c_str());
    SetLastErrorFromErrno(err ? err : EIO);
    return FALSE;
  }
  if (::rename(temp.c_str(), to.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    SetLastErrorFromErrno(err);
    return FALSE;
  }
  ::unlink(from.c_str());
  return TRUE;
}

// Directories are refused before unlink is tried. A link to a directory is removed as a link,
// because lstat does not follow it.
BOOL DeleteFileW(LPCWSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::string path = ToUtf8(fileName);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(EISDIR);
    return FALSE;
  }
  if (::unlink(path.c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
  if (!pathName || !*pathName) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (::rmdir(ToUtf8(pathName).c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

// With TMPDIR=/var/tmp the text is "/var/tmp/", 9 characters long. A null buffer or one under 10
// elements gets nothing and the call returns 10; otherwise the text is copied and 9 is returned.
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  const char* env = std::getenv("TMPDIR");
  std::wstring path = FromUtf8(env && *env ? env : "/tmp");
  if (path.back() != L'/') path.push_back(L'/');
  if (!buffer || path.size() + 1 > bufferLength) return DWORD(path.size() + 1);
  std::wmemcpy(buffer, path.c_str(), path.size() + 1);
  return DWORD(path.size());
}

// Uses the found value, minus one pair of matching quotes, or else the trimmed default. The result
// is cut to size - 1 characters and NUL-terminated, so value 'abc' with size 3 gives "ab" and
// returns 2.
DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR defaultValue,
                               LPWSTR returnedString, DWORD size, LPCWSTR fileName) {
  if (!returnedString || size == 0) return 0;
  std::wstring value;
  std::string found;
  if (appName && keyName && fileName &&
      LookupIni(ToUtf8(fileName), ToUtf8(appName), ToUtf8(keyName), &found)) {
    // Matching quotes around the whole value are removed.
    if (found.size() >= 2 && (found[0] == '"' || found[0] == '\'') && found.back() == found[0])
      found = found.substr(1, found.size() - 2);
    value = FromUtf8(found);
    SetLastError(ERROR_SUCCESS);
  } else {
    std::string def = Trim(ToUtf8(defaultValue ? defaultValue : L""));
    value = FromUtf8(def);
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  if (value.size() > size - 1) value.resize(size - 1);
  std::wmemcpy(returnedString, value.c_str(), value.size() + 1);
  return DWORD(value.size());
}

// ---- registry stand-in ----

struct WinRegKey {
  std::string file;
  std::string path;
};

namespace {

// All keys live in one INI file under the application-data folder, each key path being a section
// name. An empty result means that folder was not found, and every open then fails.
std::string RegistryFile() {
  wchar_t folder[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, FALSE)) return std::string();
  return ToUtf8(folder) + "/OrvaneGame/registry.ini";
}

// Unlike LookupIni, a header counts here only when the whole trimmed line is bracketed. A missing
// file gives false.
bool SectionExists(const std::string& file, const std::string& section) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.size() >= 2 && t[0] == '[' && t.back() == ']' &&
        EqualNoCase(Trim(t.substr(1, t.size() - 2)), section))
      return true;
  }
  return false;
}

}  // namespace

// Only existing sections below HKEY_CURRENT_USER can be opened. The handle is a heap WinRegKey
// owned by the caller until RegCloseKey, and *result is cleared first so a failed call leaves no
// stale handle.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (key != HKEY_CURRENT_USER || !subKey) return ERROR_FILE_NOT_FOUND;
  std::string file = RegistryFile();
  std::string path = ToUtf8(subKey);
  if (file.empty() || !SectionExists(file, path)) return ERROR_FILE_NOT_FOUND;
  *result = new WinRegKey{file, path};
  return ERROR_SUCCESS;
}

// Every value reads as REG_SZ, and its size counts bytes including the NUL: "on" with a 4-byte
// wchar_t needs 12. With no data buffer only the size is stored; a buffer that is too small gets
// the needed size and ERROR_MORE_DATA.
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD cbData) {
  if (!key || key == HKEY_CURRENT_USER) return ERROR_INVALID_HANDLE;
  std::string found;
  if (!LookupIni(key->file, key->path, ToUtf8(valueName ? valueName : L""), &found))
    return ERROR_FILE_NOT_FOUND;
  std::wstring value = FromUtf8(found);
  DWORD bytes = DWORD((value.size() + 1) * sizeof(wchar_t));
  if (type) *type = REG_SZ;
  if (!cbData) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  if (!data) {
    *cbData = bytes;
    return ERROR_SUCCESS;
  }
  if (*cbData < bytes) {
    *cbData = bytes;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, value.c_str(), bytes);
  *cbData = bytes;
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  // The predefined root was never allocated, so it is refused instead of deleted.
  if (!key || key == HKEY_CURRENT_USER) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}
