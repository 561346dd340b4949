/*
 * Implements a printf-style formatter that yields wide strings and accepts the standard and
 * Windows length modifiers. FormatInto walks the format, parses flags, width, precision and length
 * into a Spec, and reads the matching argument through Args. Numbers go to snprintf through
 * AppendNumber; text and characters go through AppendPadded. FormatV works on a copy of the
 * caller's va_list, and Format stores the result in the caller's string.
 */
#include "QmBase/Format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include "QmBase/QmString.h"

namespace QMBASE {
namespace {

enum class Len { None, HH, H, L, LL, BigL, J, Z, T };

struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  Len len = Len::None;
  bool narrow = false;  // h or S/C: narrow text or character
  bool wide = false;    // l or w on s/c
};

// Cuts the text to the precision, then pads it with spaces to the width, on the right with the '-'
// flag and on the left otherwise; the '0' flag has no effect here. For example, "abc" with width 5
// gives "  abc".
void AppendPadded(std::wstring& out, const std::wstring& text, const Spec& spec) {
  std::wstring body = text;
  if (spec.precision >= 0 && body.size() > static_cast<size_t>(spec.precision)) body.resize(spec.precision);
  size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
  if (body.size() >= width) {
    out += body;
  } else if (spec.flags.find('-') != std::string::npos) {
    out += body;
    out.append(width - body.size(), L' ');
  } else {
    out.append(width - body.size(), L' ');
    out += body;
  }
}

// Formats one numeric conversion with the C library (ASCII output).
template <typename T>
void AppendNumber(std::wstring& out, const Spec& spec, const char* lengthText, char conv, T value) {
  // Rebuilds a narrow format for this single conversion; for example, flags "-", width 8,
  // precision 3, length "ll" and 'd' give "%-8.3lld".
  std::string f = "%" + spec.flags;
  if (spec.width >= 0) f += std::to_string(spec.width);
  if (spec.precision >= 0) f += "." + std::to_string(spec.precision);
  f += lengthText;
  f += conv;
  char small[128];
  // Tries a 128-byte buffer first; when snprintf reports a longer result, a second pass fills a
  // string of exactly that size. Each byte is widened one to one.
  int n = std::snprintf(small, sizeof(small), f.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof(small)) {
    out.append(small, small + n);
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(&big[0], big.size(), f.c_str(), value);
  out.append(big.begin(), big.begin() + n);
}

// The argument list, wrapped so that helpers can take it by reference on
// every ABI (va_list may be an array type).
struct Args {
  va_list ap;
};

// Reads the argument at the type its length modifier names and widens it to long long. hh and h
// read an int, since shorter types are promoted in varargs, and then truncate it; for example,
// %hhd with 300 gives 44.
long long SignedArg(Len len, Args& a) {
  switch (len) {
    case Len::HH: return static_cast<signed char>(va_arg(a.ap, int));
    case Len::H: return static_cast<short>(va_arg(a.ap, int));
    case Len::L: return va_arg(a.ap, long);
    case Len::LL: return va_arg(a.ap, long long);
    case Len::J: return va_arg(a.ap, intmax_t);
    case Len::Z: return va_arg(a.ap, ptrdiff_t);
    case Len::T: return va_arg(a.ap, ptrdiff_t);
    default: return va_arg(a.ap, int);
  }
}

// hh and h truncate the same way; for example, %hx with 0x12345 prints 2345.
unsigned long long UnsignedArg(Len len, Args& a) {
  switch (len) {
    case Len::HH: return static_cast<unsigned char>(va_arg(a.ap, unsigned int));
    case Len::H: return static_cast<unsigned short>(va_arg(a.ap, unsigned int));
    case Len::L: return va_arg(a.ap, unsigned long);
    case Len::LL: return va_arg(a.ap, unsigned long long);
    case Len::J: return va_arg(a.ap, uintmax_t);
    case Len::Z: return va_arg(a.ap, size_t);
    case Len::T: return static_cast<unsigned long long>(va_arg(a.ap, ptrdiff_t));
    default: return va_arg(a.ap, unsigned int);
  }
}

// One more decimal digit of a width or precision, held below 10^7 so that
// an absurd number in a format cannot overflow.
int Accumulate(int value, wchar_t digit) {
  // For example, the digits "12" give 0, then 1, then 12; any longer run stops at 9999999.
  int next = value * 10 + (digit - L'0');
  return next > 9999999 ? 9999999 : next;
}

void FormatInto(std::wstring& out, const wchar_t* fmt, Args& a) {
  const wchar_t* p = fmt;
  while (*p) {
    if (*p != L'%') {
      const wchar_t* q = p;
      while (*q && *q != L'%') ++q;
      out.append(p, q);
      p = q;
      continue;
    }
    // start marks the '%' so an unknown conversion can be copied back as written.
    const wchar_t* start = p++;
    if (*p == L'%') {
      out += L'%';
      ++p;
      continue;
    }
    Spec spec;
    while (*p == L'-' || *p == L'+' || *p == L' ' || *p == L'#' || *p == L'0') spec.flags += static_cast<char>(*p++);
    // A negative '*' width means left-justify with its magnitude; for example, -6 becomes the '-'
    // flag with width 6.
    if (*p == L'*') {
      spec.width = va_arg(a.ap, int);
      if (spec.width < 0) {
        spec.flags += '-';
        spec.width = -spec.width;
      }
      ++p;
    } else {
      while (*p >= L'0' && *p <= L'9') spec.width = Accumulate(spec.width < 0 ? 0 : spec.width, *p++);
    }
    if (*p == L'.') {
      ++p;
      // A bare '.' means precision 0, while a negative '*' precision counts as none given.
      spec.precision = 0;
      if (*p == L'*') {
        spec.precision = va_arg(a.ap, int);
        if (spec.precision < 0) spec.precision = -1;
        ++p;
      } else {
        while (*p >= L'0' && *p <= L'9') spec.precision = Accumulate(spec.precision, *p++);
      }
    }
    // Length modifiers, the Windows ones included.
    if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
      spec.len = Len::LL;
      p += 3;
    } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
      spec.len = Len::None;
      p += 3;
    } else if (p[0] == L'I') {
      spec.len = Len::Z;
      p += 1;
    } else if (p[0] == L'h' && p[1] == L'h') {
      spec.len = Len::HH;
      p += 2;
    } else if (p[0] == L'h') {
      spec.len = Len::H;
      spec.narrow = true;
      p += 1;
    } else if (p[0] == L'l' && p[1] == L'l') {
      spec.len = Len::LL;
      p += 2;
    } else if (p[0] == L'l' || p[0] == L'w') {
      spec.len = Len::L;
      spec.wide = true;
      p += 1;
    } else if (p[0] == L'q') {
      spec.len = Len::LL;
      p += 1;
    } else if (p[0] == L'L') {
      spec.len = Len::BigL;
      p += 1;
    } else if (p[0] == L'j') {
      spec.len = Len::J;
      p += 1;
    } else if (p[0] == L'z') {
      spec.len = Len::Z;
      p += 1;
    } else if (p[0] == L't') {
      spec.len = Len::T;
      p += 1;
    }

    wchar_t conv = *p;
    switch (conv) {
      case L'd':
      case L'i':
        // After SignedArg reads the argument at its real size, every signed integer is printed
        // with "ll", so one snprintf form covers all lengths.
        AppendNumber(out, spec, "ll", 'd', SignedArg(spec.len, a));
        break;
      case L'u':
      case L'o':
      case L'x':
      case L'X':
        AppendNumber(out, spec, "ll", static_cast<char>(conv), UnsignedArg(spec.len, a));
        break;
      case L'e':
      case L'E':
      case L'f':
      case L'F':
      case L'g':
      case L'G':
      case L'a':
      case L'A':
        if (spec.len == Len::BigL)
          AppendNumber(out, spec, "L", static_cast<char>(conv), va_arg(a.ap, long double));
        else
          AppendNumber(out, spec, "", static_cast<char>(conv), va_arg(a.ap, double));
        break;
      case L'p':
        AppendNumber(out, spec, "", 'p', va_arg(a.ap, void*));
        break;
      case L's':
      case L'S': {
        // %s is wide and %S narrow unless h forces narrow on s, or l or w force wide on S. Narrow
        // text is read as UTF-8, and a null pointer prints "(null)".
        bool narrow = (conv == L'S' && !spec.wide) || (conv == L's' && spec.narrow);
        std::wstring text;
        if (narrow) {
          const char* s = va_arg(a.ap, const char*);
          text = s ? static_cast<std::wstring>(a2w(s, 65001)) : std::wstring(L"(null)");
        } else {
          const wchar_t* s = va_arg(a.ap, const wchar_t*);
          text = s ? std::wstring(s) : std::wstring(L"(null)");
        }
        AppendPadded(out, text, spec);
        break;
      }
      case L'c':
      case L'C': {
        bool narrow = (conv == L'C' && !spec.wide) || (conv == L'c' && spec.narrow);
        // A narrow character is read as an int and kept as one byte, widened without decoding.
        // Precision does not apply to characters.
        wchar_t ch = narrow ? static_cast<wchar_t>(static_cast<unsigned char>(va_arg(a.ap, int)))
                            : static_cast<wchar_t>(va_arg(a.ap, wint_t));
        Spec noPrecision = spec;
        noPrecision.precision = -1;
        AppendPadded(out, std::wstring(1, ch), noPrecision);
        break;
      }
      // %n stores nothing, but its pointer is still consumed so later arguments stay aligned.
      case L'n':
        (void)va_arg(a.ap, void*);
        break;
      default:
        // Unknown or incomplete conversion: copy it as written.
        out.append(start, *p ? p + 1 : p);
        // A format ending inside a spec, such as "50%" or "%-5", is copied as written and ends
        // here. p sits on the terminator, and the ++p below would step past it.
        if (!*p) return;
        break;
    }
    // Steps past the conversion character.
    ++p;
  }
}

}  // namespace

std::wstring FormatV(const wchar_t* format, va_list args) {
  std::wstring out;
  // A null format gives an empty string and reads no arguments.
  if (!format) return out;
  Args a;
  // Working on a copy leaves the caller's args unread, so the caller may still use or end it.
  va_copy(a.ap, args);
  FormatInto(out, format, a);
  va_end(a.ap);
  return out;
}

// Replaces whatever out held and returns the same string, so the call can be used inside an
// expression.
std::wstring& Format(std::wstring& out, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  out = FormatV(format, ap);
  va_end(ap);
  return out;
}

}  // namespace QMBASE
