// Helpers shared by the layer's sources.
#pragma once

#include <string>

#include "windows.h"

namespace winapi_internal {

// UTF-8 <-> wide, with the replacement rules of the code-page calls.
std::string ToUtf8(const wchar_t* text);
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);
// Copies `text` with its NUL into `buffer` of `size` elements when it fits.
bool CopyOut(const std::wstring& text, wchar_t* buffer, size_t size);
// Sets the last error from errno: ENOENT and EEXIST become 2 and 183, the
// Windows numbers that callers test; everything else stays errno.
void SetLastErrorFromErrno(int err);

}  // namespace winapi_internal
