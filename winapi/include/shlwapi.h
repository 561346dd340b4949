// Path and string helpers. "/" is the separator; "\" is read as one too, so
// paths from outside may use either.
#pragma once
#include <string>

#include "windows.h"

// Buffer forms work on MAX_PATH buffers; the std::wstring forms have no limit.
BOOL PathRemoveFileSpecW(LPWSTR path);
BOOL PathRemoveFileSpecW(std::wstring& path);
BOOL PathAppendW(LPWSTR path, LPCWSTR more);
BOOL PathAppendW(std::wstring& path, LPCWSTR more);
BOOL PathFileExistsW(LPCWSTR path);
LPWSTR PathFindFileNameW(LPWSTR path);
LPCWSTR PathFindFileNameW(LPCWSTR path);
// Compares without regard to ASCII case: negative, 0 or positive.
int StrCmpIW(LPCWSTR a, LPCWSTR b);
