/*
 * Tests the text helpers. They check by address whether converted text sits in the inline buffer
 * or on the heap, and cover null, embedded-NUL and ill-formed input, URL and hex coding, FNV
 * values, splitting, GUID and time-stamp formats, and the config folder under a temporary
 * XDG_DATA_HOME.
 */
#include "QmBase/QmString.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <string>

#include "temp_folder.h"
#include "windows.h"

namespace {

// True when p lies within the object's own bytes, that is, when c_str points at the inline buffer
// rather than the heap.
template <typename T>
bool InsideObject(const T& object, const void* p) {
  auto* begin = reinterpret_cast<const char*>(&object);
  auto* q = static_cast<const char*>(p);
  return q >= begin && q < begin + sizeof(T);
}

TEST(ConversionObjects, InlineBufferHoldsUpTo127UnitsThenTheHeap) {
  // 127 units plus the NUL fill the 128-unit buffer exactly; 128 and 300 need 129 and 301 units
  // and go to the heap.
  for (size_t n : {0u, 1u, 127u, 128u, 300u}) {
    std::string narrow(n, 'x');
    std::wstring wide(n, L'x');
    QMBASE::a2w a(narrow, CP_UTF8);
    QMBASE::w2a w(wide, CP_UTF8);
    EXPECT_EQ(std::wstring(a), wide) << n;
    EXPECT_EQ(std::string(w), narrow) << n;
    EXPECT_EQ(InsideObject(a, a.c_str()), n <= 127) << n;
    EXPECT_EQ(InsideObject(w, w.c_str()), n <= 127) << n;
  }
  // The limit counts converted units: 64 two-byte characters are 128 bytes.
  std::wstring accents(64, L'\u00E9');
  QMBASE::w2a w(accents, CP_UTF8);
  EXPECT_FALSE(InsideObject(w, w.c_str()));
  EXPECT_EQ(std::string(w).size(), 128u);
  // 128 bytes back to wide are 64 units plus NUL, which fits inline again.
  QMBASE::a2w back(std::string(w), CP_UTF8);
  EXPECT_TRUE(InsideObject(back, back.c_str()));
  EXPECT_EQ(std::wstring(back), accents);
}

TEST(ConversionObjects, NullEmbeddedNulIllFormedAndBadCodePage) {
  // A null input leaves c_str null, and the string conversion reads it as empty.
  EXPECT_EQ(std::wstring(QMBASE::a2w(static_cast<const char*>(nullptr), CP_UTF8)), L"");
  EXPECT_EQ(QMBASE::a2w(static_cast<const char*>(nullptr), CP_UTF8).c_str(), nullptr);
  EXPECT_EQ(std::string(QMBASE::w2a(static_cast<const wchar_t*>(nullptr), CP_UTF8)), "");
  // Conversion stops at the embedded NUL.
  EXPECT_EQ(std::wstring(QMBASE::a2w(std::string("ab\0cd", 5), CP_UTF8)), L"ab");
  EXPECT_EQ(std::string(QMBASE::w2a(std::wstring(L"ab\0cd", 5), CP_UTF8)), "ab");
  EXPECT_EQ(std::string(QMBASE::w2a(L"\u00E9", CP_UTF8)), "\xC3\xA9");
  EXPECT_EQ(std::wstring(QMBASE::a2w("\xC3\xA9", CP_UTF8)), L"\u00E9");
  // Expects the ANSI code page here to decode these bytes as UTF-8.
  EXPECT_EQ(std::wstring(QMBASE::a2w("\xC3\xA9", CP_ACP)), L"\u00E9");
  // An ill-formed byte becomes U+FFFD instead of failing the conversion.
  EXPECT_EQ(std::wstring(QMBASE::a2w("a\xFF" "b", CP_UTF8)), L"a\uFFFDb");
  // Over 128 units, so the ill-formed tail is handled on the heap path.
  std::string longBad = std::string(200, 'x') + "\xE2\x82";
  EXPECT_EQ(std::wstring(QMBASE::a2w(longBad, CP_UTF8)), std::wstring(200, L'x') + L"\uFFFD");
  // A code page the conversion refuses gives a null text, not an empty one.
  QMBASE::a2w refused("abc", 936);
  EXPECT_EQ(refused.c_str(), nullptr);
  EXPECT_EQ(std::wstring(refused), L"");
}

TEST(TextHelpers, CaseMappingTouchesOnlyAscii) {
  std::wstring w = L"-GameId\u00C4";
  EXPECT_EQ(QMBASE::MakeLower(w), L"-gameid\u00C4");
  std::string n = "-GameId\xC3\x84";
  EXPECT_EQ(QMBASE::MakeUpper(n), "-GAMEID\xC3\x84");
  EXPECT_EQ(QMBASE::CompareNoCase(std::wstring(L"ABC"), std::wstring(L"abc")), 0);
  EXPECT_LT(QMBASE::CompareNoCase(std::wstring(L"ab"), std::wstring(L"ABC")), 0);
  EXPECT_LT(QMBASE::CompareNoCase(std::string("ab"), "ABC"), 0);
  // The byte 0xE9 counts as 233, above 'z'.
  EXPECT_GT(QMBASE::CompareNoCase(std::string("\xE9"), "z"), 0);  // bytes compare unsigned
  EXPECT_EQ(QMBASE::CompareNoCase(std::string("Md5"), "MD5"), 0);
}

TEST(TextHelpers, UrlDecodeAndEncode) {
  struct {
    std::string in, out;
  } decodes[] = {
      {"a%41b", "aAb"},      {"%4", "%4"},        {"%zz", "%zz"},
      {"a+b", "a+b"},        {"x%00y", "x"},      {"%e4%bd%a0", "\xE4\xBD\xA0"},
      {"ab%4", "ab%4"},      {"%%41", "%A"},      {"web%20home+x%2", "web home+x%2"},
      {std::string("a\0%41", 4), "a"},
  };
  for (auto& d : decodes) EXPECT_EQ(QMBASE::UrlDecode(d.in), d.out) << d.in;
  // A three-byte UTF-8 sequence decodes to one wide character.
  EXPECT_EQ(QMBASE::UrlDecode(std::wstring(L"%E6%B8%B8x")), L"游x");
  EXPECT_EQ(QMBASE::UrlDecode(std::wstring(L"%FFx")), L"\uFFFDx");

  // Only letters, digits and '.' survive; '-' is encoded.
  EXPECT_EQ(QMBASE::UrlEncode("a b.c-d"), "a%20b.c%2Dd");
  // Unreserved URL characters such as '_' and '~' are encoded too.
  EXPECT_EQ(QMBASE::UrlEncode("_~/\xE9"), "%5F%7E%2F%E9");
  EXPECT_EQ(QMBASE::UrlEncode(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(QMBASE::UrlEncode(std::string("Az09")), "Az09");
  EXPECT_EQ(QMBASE::UrlEncode(std::wstring(L"\u00E9")), "%C3%A9");
  EXPECT_EQ(QMBASE::UrlEncode(L"\u00E9 x"), L"%C3%A9%20x");
  EXPECT_EQ(QMBASE::UrlEncode(static_cast<const wchar_t*>(nullptr)), L"");
}

TEST(TextHelpers, HexAndHash) {
  const unsigned char bytes[] = {0x00, 0xAB};
  EXPECT_EQ(QMBASE::HexEncode(bytes, 2), "00ab");
  EXPECT_EQ(QMBASE::HexEncode(bytes, 0), "");
  EXPECT_EQ(QMBASE::HexEncode(bytes, -1), "");
  EXPECT_EQ(QMBASE::HexDecode("00AB"), std::string("\x00\xAB", 2));
  EXPECT_EQ(QMBASE::HexDecode("00ab"), std::string("\x00\xAB", 2));
  // The odd last digit is dropped.
  EXPECT_EQ(QMBASE::HexDecode("ABC"), "\xAB");
  EXPECT_EQ(QMBASE::HexDecode(nullptr), "");
  EXPECT_EQ(QMBASE::ToHexDigit(11), 'b');
  EXPECT_EQ(QMBASE::FromHexDigit('f'), 15);
  EXPECT_EQ(QMBASE::FromHexDigit('F'), 15);
  EXPECT_EQ(QMBASE::FromHexDigit('7'), 7);
  // FNV-0 (multiply, then XOR; no offset basis), worked out by hand: the
  // products wrap at 32 bits, bytes above 0x7F count unsigned, and the
  // order of the two steps shows from the second byte on.
  struct Case {
    std::string bytes;
    unsigned int hash;
  } fnv[] = {
      {"", 0u},
      {"\x5A", 0x5Au},
      {"\x01\x02", 0x01000191u},
      {"abc", 0x84F09160u},
      {std::string("\xFF\x00\x80", 3), 0xDC77EE17u},
      {"resource", 0xE4DC271Cu},
  };
  for (const Case& c : fnv)
    EXPECT_EQ(QMBASE::FnvHash32(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                static_cast<unsigned int>(c.bytes.size())),
              c.hash)
        << c.bytes;
}

TEST(TextHelpers, SplitString) {
  using V = std::vector<std::wstring>;
  EXPECT_EQ(QMBASE::SplitString(L"a,b,,c", L","), (V{L"a", L"b", L"", L"c"}));
  EXPECT_EQ(QMBASE::SplitString(L"a,", L","), (V{L"a", L""}));
  EXPECT_EQ(QMBASE::SplitString(L"", L","), (V{L""}));
  EXPECT_EQ(QMBASE::SplitString(L"a::b:c", L"::"), (V{L"a", L"b:c"}));
  EXPECT_EQ(QMBASE::SplitString(L"abc", L""), (V{L"abc"}));
}

TEST(TextHelpers, GuidAndTimeStamp) {
  std::wstring guid = QMBASE::CreateGuidString();
  ASSERT_EQ(guid.size(), 36u);
  for (size_t i = 0; i < guid.size(); ++i) {
    // Hyphens sit between the 8-4-4-4-12 digit groups; all other characters are upper-case hex
    // digits.
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(guid[i], L'-');
    else
      EXPECT_TRUE(std::iswxdigit(guid[i]) && !std::iswlower(guid[i])) << guid;
  }
  // Two calls in a row must give different GUIDs.
  EXPECT_NE(QMBASE::CreateGuidString(), guid);
  // The calendar time in seconds, cut to a signed 32-bit number: between
  // the clock's readings before and after.
  const int32_t before = static_cast<int32_t>(time(nullptr));
  const long long stamp = std::stoll(QMBASE::GetTimeStampString());
  const int32_t after = static_cast<int32_t>(time(nullptr));
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
}

TEST(TextHelpers, UserConfigPathIsCreatedAndFileExistsSkipsFolders) {
  // A folder per process id keeps parallel test runs apart.
  std::string base = testsupport::TempBase() + "/qmstring-test-" + std::to_string(getpid());
  // Set before the call: the test expects the application-data folder to follow XDG_DATA_HOME.
  setenv("XDG_DATA_HOME", base.c_str(), 1);
  std::wstring wbase(base.begin(), base.end());
  std::wstring root = QMBASE::GetUserConfigPath(L"");
  EXPECT_EQ(root, wbase + L"/OrvaneGame/userconfig/");
  std::wstring sub = QMBASE::GetUserConfigPath(L"abc");
  EXPECT_EQ(sub, root + L"abc/");
  struct stat st;
  EXPECT_EQ(stat((base + "/OrvaneGame/userconfig/abc").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The created folder exists but is not a file, so FileExists is false.
  EXPECT_FALSE(QMBASE::FileExists(sub.c_str()));
  EXPECT_FALSE(QMBASE::FileExists(nullptr));
  EXPECT_FALSE(QMBASE::FileExists(L""));
  std::string file = base + "/OrvaneGame/userconfig/abc/f";
  // Creates an empty file for the positive case.
  fclose(fopen(file.c_str(), "w"));
  EXPECT_TRUE(QMBASE::FileExists(std::wstring(file.begin(), file.end()).c_str()));
  // Removes the tree and the variable so later tests see the normal environment.
  std::filesystem::remove_all(base);
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
