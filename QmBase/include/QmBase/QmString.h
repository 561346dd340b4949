// Text conversion objects and small text helpers shared by the Launcher and
// the downloader.
#pragma once

#include <string>
#include <vector>

namespace QMBASE {

// Narrow text in a code page (65001 UTF-8, or 0 the ANSI code page) to wide
// text. Short results live in the inline buffer; longer ones in an exact-size
// heap array. Meant as a temporary: build it, read it, let it go.
class a2w {
 public:
  a2w(const std::string& text, unsigned int codePage);
  a2w(const char* text, unsigned int codePage);
  ~a2w();
  a2w(const a2w&) = delete;
  a2w& operator=(const a2w&) = delete;

  operator std::wstring() const;
  // The converted text with its NUL, or null when there is none.
  const wchar_t* c_str() const { return m_text; }

 private:
  void Convert(const char* text, unsigned int codePage);

  wchar_t* m_text;
  wchar_t m_buffer[128];
};

// Wide text to narrow text in a code page; the mirror of a2w.
class w2a {
 public:
  w2a(const std::wstring& text, unsigned int codePage);
  w2a(const wchar_t* text, unsigned int codePage);
  ~w2a();
  w2a(const w2a&) = delete;
  w2a& operator=(const w2a&) = delete;

  operator std::string() const;
  const char* c_str() const { return m_text; }

 private:
  void Convert(const wchar_t* text, unsigned int codePage);

  char* m_text;
  char m_buffer[128];
};

// Case mapping touches only the ASCII letters.
std::wstring& MakeLower(std::wstring& text);
std::string& MakeLower(std::string& text);
std::wstring& MakeUpper(std::wstring& text);
std::string& MakeUpper(std::string& text);
// Negative, 0 or positive; 0 means equal ignoring ASCII case.
int CompareNoCase(const std::wstring& a, const std::wstring& b);
int CompareNoCase(const std::string& a, const char* b);

// Percent-decoding; '+' is kept, a decoded zero byte ends the result.
std::string UrlDecode(const std::string& text);
std::wstring UrlDecode(const std::wstring& text);
// Percent-encoding of every byte except ASCII letters, digits and '.'.
std::string UrlEncode(const char* text);
std::string UrlEncode(const std::string& text);
std::string UrlEncode(const std::wstring& text);
std::wstring UrlEncode(const wchar_t* text);

std::string HexEncode(const unsigned char* data, int length);
std::string HexDecode(const char* hex);
char ToHexDigit(int value);
int FromHexDigit(char c);
// 32-bit FNV-0: start at 0, multiply by 16777619, then XOR each byte.
unsigned int FnvHash32(const unsigned char* data, unsigned int length);

// 36 upper-case hex characters with hyphens, or "" on failure.
std::wstring CreateGuidString();
// Seconds since 1970 (low 32 bits, signed) in decimal.
std::wstring GetTimeStampString();
// <application data>/OrvaneGame/userconfig/[subFolder/], created on the way.
std::wstring GetUserConfigPath(std::wstring subFolder);
// True for an existing entry that is not a folder.
bool FileExists(const wchar_t* path);
// Pieces between occurrences of the delimiter; an empty delimiter gives the
// whole text as one piece.
std::vector<std::wstring> SplitString(const std::wstring& text, const std::wstring& delimiter);

}  // namespace QMBASE
