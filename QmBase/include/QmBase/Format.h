#pragma once

#include <cstdarg>
#include <string>

namespace QMBASE {

// printf-style formatting into wide text, with the conventions of the
// Windows wide printf family:
//   %s, %ls, %ws  a wide string (const wchar_t*); null prints "(null)"
//   %hs, %S       a narrow UTF-8 string (const char*), converted to wide
//   %c, %lc, %wc  a wide character;  %hc, %C  a narrow character
//   %d %i %u %o %x %X %e %E %f %F %g %G %a %A %p  as in C, with the length
//                 modifiers hh h l ll L j z t q, and I64, I32 and I
//                 ("%I64d" is a signed 64-bit value, like "%lld")
//   %%            a percent sign
// Flags, width and precision (also '*') apply as in C. "%n" writes nothing
// and prints nothing; positional arguments ("%1$d") are not supported and an
// unknown conversion is copied to the output as written. A null format gives
// the empty text.
std::wstring& Format(std::wstring& out, const wchar_t* format, ...);
std::wstring FormatV(const wchar_t* format, va_list args);

}  // namespace QMBASE
