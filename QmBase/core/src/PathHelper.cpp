/*
 * Finds the per-user application-data folder, tests whether a path exists, and normalises folder
 * paths. Backslashes in input are treated like slashes, and the results use '/' as the separator.
 */
#include "QmBase/PathHelper.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "CorePath.h"
#include "shlobj.h"

namespace {

// The application-data folder; when neither $XDG_DATA_HOME nor $HOME is set,
// the account's home folder from the user database stands in for $HOME.
std::wstring AppdataFolder() {
  wchar_t buffer[MAX_PATH] = {};
  if (SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_APPDATA, FALSE)) return buffer;
  struct passwd pw;
  struct passwd* found = nullptr;
  char text[4096];
  // The reentrant lookup fills pw using the local 4096-byte buffer. An empty home directory is
  // treated as not found.
  if (getpwuid_r(getuid(), &pw, text, sizeof(text), &found) == 0 && found && found->pw_dir && *found->pw_dir) {
    std::string home = found->pw_dir;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return qmcore::FromNativePath(home + "/.local/share");
  }
  return std::wstring();
}

}  // namespace

std::wstring PathHelper::GetAppdataPath(const std::wstring& suffix) {
  std::wstring path = AppdataFolder();
  while (path.size() > 1 && path.back() == L'/') path.pop_back();
  for (wchar_t c : suffix) path += (c == L'\\') ? L'/' : c;
  return path;
}

bool PathHelper::pathExist(const std::wstring& path) {
  if (path.empty()) return false;
  struct stat st;
  // stat follows symbolic links, so a link whose target is gone counts as missing.
  return ::stat(qmcore::ToNativePath(path).c_str(), &st) == 0;
}

void PathHelper::pathFormat(std::wstring& folder) {
  if (folder.empty()) return;
  // A leading slash or backslash makes the path absolute. Anything else, including "C:", is kept
  // as an ordinary first part.
  bool absolute = folder[0] == L'/' || folder[0] == L'\\';
  std::vector<std::wstring> parts;
  std::wstring part;
  auto flush = [&]() {
    if (part.empty() || part == L".") {
    } else if (part == L"..") {
      // ".." removes the previous part unless there is none or it is itself "..". Otherwise an
      // absolute path drops it and a relative path keeps it. For "a/../../b", "a" is pushed and
      // then popped, the second ".." is kept, and the result is "../b/".
      if (!parts.empty() && parts.back() != L"..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    part.clear();
  };
  for (wchar_t c : folder) {
    if (c == L'/' || c == L'\\')
      flush();
    else
      part += c;
  }
  flush();
  std::wstring out = absolute ? L"/" : L"";
  for (const std::wstring& p : parts) out += p + L"/";
  // A relative path that reduces to nothing becomes "./", and every other result ends with '/'.
  if (out.empty()) out = L"./";
  folder = out;
}
