#pragma once

#include <string>

namespace qmcore {

// A wide path as the file system takes it: UTF-8, with "\" read as "/".
std::string ToNativePath(const std::wstring& path);
// The same for text that is already narrow.
std::string ToNativePath(std::string path);
// Wide text of a UTF-8 path from the file system.
std::wstring FromNativePath(const std::string& path);

}  // namespace qmcore
