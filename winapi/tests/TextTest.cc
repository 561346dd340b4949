/*
 * Tests the code-page conversions and OutputDebugStringW. ToWide and ToNarrow use a two-call
 * pattern: they ask for the length with a null buffer and size 0, then convert into a string of
 * exactly that length. ToNarrow converts through CP_ACP, and its expected outputs are UTF-8. The
 * debug-output test points descriptor 2 at a file and reads it back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "TempDir.h"
#include "windows.h"

namespace {

std::wstring ToWide(const std::string& bytes) {
  int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  // Skipping the fill call when n is 0 covers both empty input and a failed size query.
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), &out[0], n);
  return out;
}

std::string ToNarrow(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(size_t(n), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// For example, in "\xE2\x82x" the bytes E2 82 begin a three-byte sequence that 'x' breaks off, so
// the pair becomes one U+FFFD followed by x. An embedded NUL passes through because lengths are
// given explicitly.
TEST(CodePageConversion, IllFormedUtf8IsReplacedNotRefused) {
  struct Case {
    std::string bytes;
    std::wstring wide;
  } cases[] = {
      {"a\xC3\xA9z", L"a\u00E9z"},
      {"\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
      {"\xFF", L"\uFFFD"},
      {"a\xC3", L"a\uFFFD"},                   // cut short at the end
      {"\xE2\x82x", L"\uFFFDx"},                // one replacement per broken sequence
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xC0\xAF", L"\uFFFD\uFFFD"},            // overlong form
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(ToWide(c.bytes), c.wide) << c.bytes;
}

TEST(CodePageConversion, UnencodableWideTextIsReplaced) {
  // D83D DE00 is a surrogate pair that joins into U+1F600, or four UTF-8 bytes. A lone D800 and
  // the out-of-range 0x110000 each become EF BF BD, the UTF-8 form of U+FFFD.
  std::wstring pair = {wchar_t(0xD83D), wchar_t(0xDE00)};
  EXPECT_EQ(ToNarrow(pair), "\xF0\x9F\x98\x80");
  EXPECT_EQ(ToNarrow(std::wstring(1, wchar_t(0xD800)) + L"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(ToNarrow(std::wstring(1, wchar_t(0x110000))), "\xEF\xBF\xBD");
  EXPECT_EQ(ToNarrow(L"\u00E9"), "\xC3\xA9");
}

TEST(CodePageConversion, SizeQueryAndShortBuffer) {
  // -1 counts the NUL; a buffer one short fails with 122 and a fitting one works.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9t\xC3\xA9", -1, nullptr, 0), 4);
  wchar_t wide[4];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9t\xC3\xA9", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9t\xC3\xA9", -1, wide, 4), 4);
  EXPECT_EQ(std::wstring(wide), L"\u00E9t\u00E9");

  // é takes two bytes and t one, plus the NUL, giving 4.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00E9t", -1, nullptr, 0, nullptr, nullptr), 4);
  char narrow[4];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00E9t", -1, narrow, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00E9t", -1, narrow, 4, nullptr, nullptr), 4);
  EXPECT_STREQ(narrow, "\xC3\xA9t");
}

TEST(CodePageConversion, RefusesBadArguments) {
  wchar_t wide[8];
  EXPECT_EQ(MultiByteToWideChar(936, 0, "a", -1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // Zero-length input and a null source both give 0; their error codes are not checked.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, wide, 8), 0);
  BOOL used = FALSE;
  char narrow[8];
  // UTF-8 has no default character to use.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", -1, narrow, 8, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(OutputDebugStringW, WritesOneUtf8LinePerCall) {
  TempDir dir;
  std::string file = dir / "stderr.txt";
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Descriptor 2 is saved and restored before the file is closed, so later test output reaches the
  // real stderr.
  int saved = dup(2);
  dup2(fd, 2);
  OutputDebugStringW(L"launcher/启动Orvane游戏大厅成功");
  OutputDebugStringW(L"ends\n");
  OutputDebugStringW(L"");
  OutputDebugStringW(nullptr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A newline is added only where the text lacks one: "ends\n" gains nothing, "" writes a bare
  // newline, and nullptr writes nothing.
  EXPECT_EQ(all, "launcher/\xE5\x90\xAF\xE5\x8A\xA8Orvane\xE6\xB8\xB8\xE6\x88\x8F\xE5\xA4\xA7"
                 "\xE5\x8E\x85\xE6\x88\x90\xE5\x8A\x9F\nends\n\n");
}

}  // namespace
