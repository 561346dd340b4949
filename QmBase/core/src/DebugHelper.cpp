/*
 * Writes debug text through OutputDebugStringW. The text is either formatted printf-style by
 * FormatV or passed as plain text, and can carry a tag, the source file's base name and the
 * function name. A millisecond tick count comes from the monotonic clock.
 */
#include "QmBase/DebugHelper.h"

#include <cstdarg>
#include <ctime>

#include "QmBase/Format.h"
#include "windows.h"

namespace {

// Builds "tag[file][function] text", stripping any folder part from file; null pointers count as
// empty. For example, tag L"W", file L"src/a.cpp" and function L"Run" give L"W[a.cpp][Run] text".
std::wstring LineOf(const wchar_t* tag, const wchar_t* file, const wchar_t* function, const std::wstring& text) {
  std::wstring name = file ? file : L"";
  size_t slash = name.find_last_of(L"/\\");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  std::wstring line = tag ? tag : L"";
  line += L"[" + name + L"][" + (function ? function : L"") + L"] " + text;
  return line;
}

}  // namespace

void DebugHelper::FmtDebugOut(const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::wstring text = QMBASE::FormatV(format, ap);
  va_end(ap);
  OutputDebugStringW(text.c_str());
}

void DebugHelper::DebugOutText(const wchar_t* text) { OutputDebugStringW(text ? text : L""); }

void DebugHelper::PrintflogW(const wchar_t* tag, const wchar_t* file, const wchar_t* function, const wchar_t* format,
                             ...) {
  va_list ap;
  va_start(ap, format);
  std::wstring text = QMBASE::FormatV(format, ap);
  va_end(ap);
  OutputDebugStringW(LineOf(tag, file, function, text).c_str());
}

void DebugHelper::PrintlogTextW(const wchar_t* tag, const wchar_t* file, const wchar_t* function,
                                const wchar_t* text) {
  OutputDebugStringW(LineOf(tag, file, function, text ? text : L"").c_str());
}

uint32_t DebugHelper::TickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds since an arbitrary start, truncated to 32 bits, so the value wraps after 2^32 ms
  // (about 49.7 days).
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}
