/*
 * Converts paths between wide text and the narrow UTF-8 form the file system takes, turning every
 * backslash into a slash.
 */
#include "CorePath.h"

#include "QmBase/QmString.h"

namespace qmcore {

std::string ToNativePath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

std::string ToNativePath(const std::wstring& path) {
  return ToNativePath(static_cast<std::string>(QMBASE::w2a(path, 65001)));
}

std::wstring FromNativePath(const std::string& path) { return QMBASE::a2w(path, 65001); }

}  // namespace qmcore
