/*
 * Tests QMBASE::Format under Windows wide-format conventions, where %s takes wide text and %hs or
 * %S take UTF-8. Also tests QMBASE::Base64Decode, which accepts missing padding and embedded
 * whitespace but returns an empty string for any other malformed input.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QmBase/Base64.h"
#include "QmBase/Format.h"

namespace {

// Wraps FormatV so each case can pass variadic arguments. va_end follows the call, as va_start
// requires.
std::wstring F(const wchar_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::wstring out = QMBASE::FormatV(fmt, ap);
  va_end(ap);
  return out;
}

TEST(Format, WindowsWideConventions) {
  struct Case {
    const char* what;
    std::wstring expected;
    std::function<std::wstring()> run;
  };
  // This value lies below the 32-bit range, so %I64d prints it correctly only when it reads a full
  // 64-bit argument.
  const int64_t big = -9000000000LL;
  const std::vector<Case> cases = {
      {"I64d is 64-bit", L"-9000000000|18446744073709551615", [&] { return F(L"%I64d|%I64u", big, UINT64_MAX); }},
      {"%s takes wide text", L"[\u8d44\u6e90]", [] { return F(L"[%s]", L"\u8d44\u6e90"); }},
      {"%ls and %ws are wide", L"ab", [] { return F(L"%ls%ws", L"a", L"b"); }},
      {"%hs and %S take UTF-8", L"\u8d44|x", [] { return F(L"%hs|%S", "\xE8\xB5\x84", "x"); }},
      {"null string", L"(null)(null)", [] { return F(L"%s%hs", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr)); }},
      {"width, precision, left", L"[   ab|ab   |ab]", [] { return F(L"[%5s|%-5s|%.2s]", L"ab", L"ab", L"abc"); }},
      {"star width", L"[   7|7   ]", [] { return F(L"[%*d|%-*d]", 4, 7, 4, 7); }},
      {"integers", L"-5 4294967295 ff FF 017 +3", [] { return F(L"%d %u %x %X %#o %+d", -5, 4294967295u, 255, 255, 15, 3); }},
      {"lengths", L"-1 65535 -2 123456789012", [] { return F(L"%hhd %hu %ld %lld", 255, 65535, -2L, 123456789012LL); }},
      {"floats", L"3.14 0002.50 1e+03", [] { return F(L"%.2f %07.2f %.0e", 3.14159, 2.5, 1000.0); }},
      {"characters", L"\u8d44xy", [] { return F(L"%c%C%hc", L'\u8d44', 'x', 'y'); }},
      {"percent and lone percent", L"50% 100%", [] { return F(L"50%% 100%"); }},
      {"unknown conversion is copied", L"%y 1", [] { return F(L"%y %d", 1); }},
      {"%n writes nothing", L"ab", [] {
         int n = 0;
         return F(L"a%nb", &n);
       }},
      {"null format", L"", [] { return F(nullptr); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST(Format, LongTextIsWrittenWholeAndReplacesTheOutput) {
  // 6000 characters, so the result must not be cut at any fixed buffer size. The old contents of
  // out are replaced, not appended to.
  std::wstring text(6000, L'\u6e90');
  std::wstring out = L"old";
  QMBASE::Format(out, L"<%s>%I64d", text.c_str(), static_cast<int64_t>(42));
  EXPECT_EQ(out, L"<" + text + L">42");
}

TEST(Base64Decode, DecodesValidAndRefusesInvalidInput) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"aHR0cDovLzEyNy4wLjAuMTo4MC92dW4veG1sL2NlZnJlc291cmNlLnhtbA==", "http://127.0.0.1:80/vun/xml/cefresource.xml"},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YQ", "a"},  // padding left out
      {"YW Jj\r\n", "abc"},
      {"L3RtcC9cdTZlOTA=", "/tmp/\\u6e90"},
      {"", ""},
      {"Y", ""},          // a single character cannot hold a byte
      {"YQ==YQ==", ""},   // text after the padding
      {"YW*j", ""},       // not in the alphabet
      {"YW-_", ""},       // URL-safe letters are not standard Base64
      {std::string("YW\0j", 4), ""},
  };
  // Each invalid case yields an empty string rather than the bytes decoded before the fault, as
  // the text-after-padding case shows.
  for (const Case& c : cases) EXPECT_EQ(QMBASE::Base64Decode(c.in), c.out) << c.in;
  // A null pointer decodes to an empty string.
  EXPECT_EQ(QMBASE::Base64Decode(static_cast<const char*>(nullptr)), "");
  std::string bytes = QMBASE::Base64Decode("AP8Afw==");
  // Decoded bytes may include NUL and high values, so the result is compared against an explicit
  // length of 4.
  EXPECT_EQ(bytes, std::string("\x00\xff\x00\x7f", 4));
}

}  // namespace
