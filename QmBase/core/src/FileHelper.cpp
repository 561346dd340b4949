/*
 * Checks, creates, deletes and lists file system paths given as wide text, converting each to its
 * native narrow form first. Listing walks folders recursively and returns wide full paths.
 */
#include "QmBase/FileHelper.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "CorePath.h"

bool FileHelper::IsFileExist(const std::wstring& path) {
  if (path.empty()) return false;
  struct stat st;
  // stat follows symbolic links, so a link to a file counts as a file and a link to a folder does
  // not.
  return ::stat(qmcore::ToNativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FileHelper::MakeSureDirectoryExist(const std::wstring& folder) {
  std::string path = qmcore::ToNativePath(folder);
  if (path.empty()) return false;
  // Create each level from the top; an existing level is fine.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string level = path.substr(0, pos);
    if (level.empty() || level.back() == '/') continue;
    if (::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  // mkdir reports EEXIST for an existing non-folder too, so this final check is what rejects it.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileHelper::DeleteFileW(const std::wstring& path) {
  if (path.empty()) return false;
  std::string native = qmcore::ToNativePath(path);
  struct stat st;
  // lstat does not follow links, so a symbolic link to a folder is unlinked itself rather than
  // refused.
  if (::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  return ::unlink(native.c_str()) == 0;
}

namespace {

// Appends full paths of non-folder entries, sorted by name within each folder, with subfolders
// expanded in place. lstat keeps symbolic links as entries instead of descending into them.
bool ListInto(const std::string& folder, std::vector<std::string>& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  std::string base = folder.back() == '/' ? folder : folder + "/";
  for (const std::string& name : names) {
    std::string full = base + name;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      ListInto(full, out);
    else
      out.push_back(full);
  }
  return true;
}

}  // namespace

bool FileHelper::ListFiles(const std::wstring& folder, std::vector<std::wstring>& list) {
  std::string native = qmcore::ToNativePath(folder);
  if (native.empty()) return false;
  std::vector<std::string> files;
  if (!ListInto(native, files)) return false;
  // Appends to list without clearing what it held.
  for (const std::string& f : files) list.push_back(qmcore::FromNativePath(f));
  return true;
}
