// Path helpers on "/" paths, reading "\" as a separator too.
#include <sys/stat.h>

#include <cwchar>
#include <string>

#include "WinInternal.h"
#include "shlwapi.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool RemoveFileSpec(std::wstring& path) {
  if (path.empty()) return false;
  size_t last = path.find_last_of(L"/\\");
  if (last == std::wstring::npos) {  // a bare name: nothing is left
    path.clear();
    return true;
  }
  if (last == 0) {  // "/name" keeps the root; "/" alone stays
    if (path.size() == 1) return false;
    path.resize(1);
    return true;
  }
  path.resize(last);
  return true;
}

// Joins with exactly one separator; separators from outside become "/".
void Append(std::wstring& path, const wchar_t* more) {
  std::wstring tail = more ? more : L"";
  for (auto& c : tail)
    if (c == L'\\') c = L'/';
  // Leading separators of |more| are dropped when it joins a path; appended to
  // nothing, an absolute |more| stays absolute.
  size_t skip = 0;
  while (skip < tail.size() && tail[skip] == L'/') ++skip;
  if (path.empty() && skip > 0) --skip;
  tail.erase(0, skip);
  if (tail.empty()) return;
  if (!path.empty() && !IsSeparator(path.back())) path.push_back(L'/');
  path += tail;
}

}  // namespace

BOOL PathRemoveFileSpecW(std::wstring& path) { return RemoveFileSpec(path) ? TRUE : FALSE; }

BOOL PathRemoveFileSpecW(LPWSTR path) {
  if (!path) return FALSE;
  std::wstring p = path;
  if (!RemoveFileSpec(p)) return FALSE;
  std::wmemcpy(path, p.c_str(), p.size() + 1);  // never longer than before
  return TRUE;
}

BOOL PathAppendW(std::wstring& path, LPCWSTR more) {
  if (!more) return FALSE;
  Append(path, more);
  return TRUE;
}

BOOL PathAppendW(LPWSTR path, LPCWSTR more) {
  if (!path || !more) return FALSE;
  std::wstring p = path;
  Append(p, more);
  if (p.size() + 1 > MAX_PATH) return FALSE;
  std::wmemcpy(path, p.c_str(), p.size() + 1);
  return TRUE;
}

BOOL PathFileExistsW(LPCWSTR path) {
  if (!path || !*path) return FALSE;
  struct stat st;
  return ::stat(winapi_internal::ToUtf8(path).c_str(), &st) == 0 ? TRUE : FALSE;
}

LPCWSTR PathFindFileNameW(LPCWSTR path) {
  if (!path) return path;
  // The part after the last separator that is not a trailing one.
  const wchar_t* name = path;
  for (const wchar_t* p = path; *p; ++p)
    if (IsSeparator(*p) && p[1] && !IsSeparator(p[1])) name = p + 1;
  return name;
}

LPWSTR PathFindFileNameW(LPWSTR path) {
  return const_cast<LPWSTR>(PathFindFileNameW(static_cast<LPCWSTR>(path)));
}

int StrCmpIW(LPCWSTR a, LPCWSTR b) {
  auto lower = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c; };
  const wchar_t* x = a ? a : L"";
  const wchar_t* y = b ? b : L"";
  for (;; ++x, ++y) {
    wchar_t cx = lower(*x), cy = lower(*y);
    if (cx != cy) return cx < cy ? -1 : 1;
    if (!cx) return 0;
  }
}
