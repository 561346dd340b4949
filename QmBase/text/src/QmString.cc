/*
 * Implements the text helpers. a2w and w2a convert through MultiByteToWideChar/WideCharToMultiByte
 * into a 128-unit inline buffer and fall back to an exact heap array. Case mapping and comparison
 * are ASCII-only. URL coding of wide text passes through UTF-8, and the hex, hash and system
 * helpers wrap Win32 calls directly.
 */
#include "QmBase/QmString.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "shlobj.h"
#include "windows.h"

namespace QMBASE {

namespace {

constexpr int kInline = 128;

bool IsAsciiHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

// ---- a2w ----

a2w::a2w(const std::string& text, unsigned int codePage) : m_text(m_buffer) {
  Convert(text.c_str(), codePage);
}

a2w::a2w(const char* text, unsigned int codePage) : m_text(m_buffer) { Convert(text, codePage); }

void a2w::Convert(const char* text, unsigned int codePage) {
  // The first attempt writes into m_buffer, so m_text must point there before any early return.
  m_text = m_buffer;
  if (!text) {
    m_text = nullptr;
    return;
  }
  // Length -1 converts up to and including the first NUL, and the count includes it: 127
  // characters plus NUL fit in the 128 units, 128 do not. Text after an embedded NUL in a
  // std::string is never converted.
  if (MultiByteToWideChar(codePage, 0, text, -1, m_buffer, kInline) != 0) return;
  // Only a too-small buffer is retried; any other failure, such as a code page the call refuses,
  // leaves a null text.
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    // With an output size of 0 the call returns the units needed, NUL included, and converts
    // nothing.
    int needed = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (needed > 0) {
      // The nothrow form turns a failed allocation into a null text instead of an exception.
      wchar_t* heap = new (std::nothrow) wchar_t[size_t(needed)];
      if (heap && MultiByteToWideChar(codePage, 0, text, -1, heap, needed) != 0) {
        m_text = heap;
        return;
      }
      // Reached when the sized conversion fails; delete[] of a null pointer does nothing.
      delete[] heap;
    }
  }
  m_text = nullptr;
}

// m_text may point into this object's own m_buffer, so only a heap array is freed here.
a2w::~a2w() {
  if (m_text && m_text != m_buffer) delete[] m_text;
  m_text = nullptr;
}

// A failed or null conversion reads as the empty string.
a2w::operator std::wstring() const { return m_text ? std::wstring(m_text) : std::wstring(); }

// ---- w2a ----

w2a::w2a(const std::wstring& text, unsigned int codePage) : m_text(m_buffer) {
  Convert(text.c_str(), codePage);
}

w2a::w2a(const wchar_t* text, unsigned int codePage) : m_text(m_buffer) { Convert(text, codePage); }

void w2a::Convert(const wchar_t* text, unsigned int codePage) {
  m_text = m_buffer;
  if (!text) {
    m_text = nullptr;
    return;
  }
  // Same inline-first, heap-second scheme as a2w::Convert, counted in bytes: 64 two-byte UTF-8
  // characters need 129 bytes with the NUL and go to the heap.
  if (WideCharToMultiByte(codePage, 0, text, -1, m_buffer, kInline, nullptr, nullptr) != 0)
    return;
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    int needed = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed > 0) {
      char* heap = new (std::nothrow) char[size_t(needed)];
      if (heap && WideCharToMultiByte(codePage, 0, text, -1, heap, needed, nullptr, nullptr) != 0) {
        m_text = heap;
        return;
      }
      delete[] heap;
    }
  }
  m_text = nullptr;
}

w2a::~w2a() {
  if (m_text && m_text != m_buffer) delete[] m_text;
  m_text = nullptr;
}

w2a::operator std::string() const { return m_text ? std::string(m_text) : std::string(); }

// ---- case ----

std::wstring& MakeLower(std::wstring& text) {
  // Only 'A' to 'Z' change; other units such as U+00C4 pass through unchanged.
  for (auto& c : text)
    if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
  return text;
}

std::string& MakeLower(std::string& text) {
  // Bytes of multi-byte characters lie outside 'A' to 'Z' and are left alone.
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

std::wstring& MakeUpper(std::wstring& text) {
  for (auto& c : text)
    if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
  return text;
}

std::string& MakeUpper(std::string& text) {
  for (auto& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
  // Both sides are lowered in copies, so "ab" against "ABC" compares "ab" with "abc" and is
  // negative.
  std::wstring la = a, lb = b;
  return MakeLower(la).compare(MakeLower(lb));
}

int CompareNoCase(const std::string& a, const char* b) {
  // A null b compares as the empty text.
  std::string la = a, lb = b ? b : "";
  // std::string compares through char_traits<char>, which orders bytes as unsigned.
  return MakeLower(la).compare(MakeLower(lb));
}

// ---- URL ----

std::string UrlDecode(const std::string& text) {
  const char* in = text.c_str();
  // strlen stops at an embedded NUL, so "a\0%41" decodes to just "a".
  size_t len = std::strlen(in);
  std::string out;
  out.reserve(len);
  size_t i = 0;
  while (i < len) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    // A '%' needs two hex digits inside the text; otherwise it is copied as is. In "%%41" the
    // first '%' is literal and "%41" gives 'A'.
    if (c == '%' && i + 2 < len && IsAsciiHex(static_cast<unsigned char>(in[i + 1])) &&
        IsAsciiHex(static_cast<unsigned char>(in[i + 2]))) {
      unsigned int value = 0;
      // Reads exactly the two digits already checked.
      std::sscanf(in + i + 1, "%2x", &value);
      if (value == 0) break;  // a decoded zero byte ends the text
      out.push_back(char(value));
      i += 3;
    } else {
      out.push_back(char(c));
      ++i;
    }
  }
  return out;
}

std::wstring UrlDecode(const std::wstring& text) {
  // Wide text is decoded as UTF-8 bytes. Bytes that do not form valid UTF-8, as from "%FF", come
  // back as U+FFFD.
  std::string narrow = w2a(text, CP_UTF8);
  return a2w(UrlDecode(narrow), CP_UTF8);
}

std::string UrlEncode(const char* text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // The c < 0x80 test limits kept bytes to ASCII; the unsigned char keeps the isalnum argument
    // in range. ' ' becomes "%20", byte 0xE9 "%E9", in upper-case digits.
    bool keep = (c < 0x80 && std::isalnum(c)) || c == '.';
    if (keep) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0x0F]);
    }
  }
  return out;
}

std::string UrlEncode(const std::string& text) { return UrlEncode(text.c_str()); }

std::string UrlEncode(const std::wstring& text) {
  std::string narrow = w2a(text, CP_UTF8);
  return UrlEncode(narrow.c_str());
}

std::wstring UrlEncode(const wchar_t* text) {
  // Empty and null both give an empty result.
  if (!text || !*text) return std::wstring();
  std::string narrow = w2a(text, CP_UTF8);
  // The encoded text holds only ASCII letters, digits, '.' and '%', so reading it back through the
  // ANSI code page keeps it intact.
  return a2w(UrlEncode(narrow.c_str()), CP_ACP);
}

// ---- hex and hash ----

char ToHexDigit(int value) { return value < 10 ? char('0' + value) : char('a' + value - 10); }

int FromHexDigit(char c) {
  signed char s = static_cast<signed char>(c);
  // Maps by subtracting the ASCII offset: 'a' (97) - 87 = 10, 'A' (65) - 55 = 10, '7' (55) - 48 =
  // 7.
  if (s >= 'a') return s - 87;
  if (s >= 'A') return s - 55;
  return s - 48;
}

std::string HexEncode(const unsigned char* data, int length) {
  std::string out;
  if (!data || length <= 0) return out;
  out.reserve(size_t(length) * 2);
  for (int i = 0; i < length; ++i) {
    out.push_back(ToHexDigit(data[i] >> 4));
    out.push_back(ToHexDigit(data[i] & 0x0F));
  }
  return out;
}

std::string HexDecode(const char* hex) {
  std::string out;
  if (!hex) return out;
  // Pairs of digits are read; an odd last digit is dropped, so "ABC" gives the single byte 0xAB.
  size_t n = std::strlen(hex) / 2;
  out.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    int value = (FromHexDigit(hex[2 * k]) << 4) + FromHexDigit(hex[2 * k + 1]);
    out.push_back(char(value & 0xFF));
  }
  return out;
}

unsigned int FnvHash32(const unsigned char* data, unsigned int length) {
  unsigned int hash = 0;
  if (!data) return hash;
  for (unsigned int i = 0; i < length; ++i) {
    // Multiply first, then XOR: for bytes 01 02 the hash goes 0 → 0x01, then 0x01000193 ^ 0x02 =
    // 0x01000191.
    hash *= 0x01000193u;
    hash ^= data[i];
  }
  return hash;
}

// ---- system ----

std::wstring CreateGuidString() {
  GUID guid;
  if (CoCreateGuid(&guid) != S_OK) return std::wstring();
  wchar_t buffer[MAX_PATH] = {};
  // StringFromGUID2 writes the braced form; the braces are cut off below, leaving 36 characters.
  if (StringFromGUID2(guid, buffer, MAX_PATH) == 0) return std::wstring();
  std::wstring text(buffer);
  size_t open = text.find(L'{');
  size_t close = text.rfind(L'}');
  if (open == std::wstring::npos || close == std::wstring::npos || close <= open)
    return std::wstring();
  return text.substr(open + 1, close - open - 1);
}

std::wstring GetTimeStampString() {
  // time_t is cut to its low 32 bits, then read as a signed number.
  int32_t low = static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
  return std::to_wstring(low);
}

std::wstring GetUserConfigPath(std::wstring subFolder) {
  wchar_t buffer[MAX_PATH] = {};
  SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_APPDATA, FALSE);
  std::wstring path = std::wstring(buffer) + L"/OrvaneGame/userconfig/";
  if (!subFolder.empty()) path += subFolder + L"/";
  // SHCreateDirectory also creates every missing folder above the last one.
  SHCreateDirectory(nullptr, path.c_str());
  return path;
}

bool FileExists(const wchar_t* path) {
  if (!path || !*path) return false;
  DWORD attr = GetFileAttributesW(path);
  // An entry that exists but is a folder gives false.
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::vector<std::wstring> SplitString(const std::wstring& text, const std::wstring& delimiter) {
  std::vector<std::wstring> pieces;
  if (delimiter.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  size_t pos = 0;
  for (;;) {
    size_t found = text.find(delimiter, pos);
    if (found == std::wstring::npos) {
      // The last piece is whatever follows the last delimiter, so "a," gives "a" and "", and an
      // empty text gives one empty piece.
      pieces.push_back(text.substr(pos));
      return pieces;
    }
    pieces.push_back(text.substr(pos, found - pos));
    pos = found + delimiter.size();
  }
}

}  // namespace QMBASE
