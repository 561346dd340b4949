#pragma once

#include <string>

namespace QMBASE {

// MD5 of the file's contents as 32 lower-case hexadecimal characters. A file
// that is missing, is a folder or cannot be read to its end gives the empty
// string, which never equals a real digest. "\" in the path is read as "/".
std::wstring MD5File(const std::wstring& path);

}  // namespace QMBASE
