/*
 * Checks CommandLineToArgvW against a table of lines and the words each must split into. Also
 * checks its fallback to the program path for an empty line. Finally checks that GetCommandLineW,
 * built from WinApiSetArgs, splits back into the same arguments. Every split goes through one
 * helper, which also checks that the returned array is null-terminated and frees it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows.h"

namespace {

std::vector<std::wstring> Split(const wchar_t* line) {
  int count = -1;
  LPWSTR* argv = CommandLineToArgvW(line, &count);
  std::vector<std::wstring> words;
  if (!argv) return words;
  for (int i = 0; i < count; ++i) words.push_back(argv[i]);
  // The array must carry a null entry after the last word.
  EXPECT_EQ(argv[count], nullptr);
  // The whole array is released with one LocalFree.
  LocalFree(argv);
  return words;
}

struct SplitCase {
  const wchar_t* line;
  std::vector<std::wstring> words;
};

TEST(CommandLineToArgvW, SplitsByTheWindowsRules) {
  const SplitCase cases[] = {
      {L"prog a b", {L"prog", L"a", L"b"}},
      {L"prog  a\t\tb  ", {L"prog", L"a", L"b"}},
      {L"\"C:\\Program Files\\x.exe\" a", {L"C:\\Program Files\\x.exe", L"a"}},
      // The program word has no escapes and ends at its closing quote.
      {L"prog\\\"x y", {L"prog\\\"x", L"y"}},
      {L"\"prog\"x y", {L"prog", L"x", L"y"}},
      {L"\"prog", {L"prog"}},
      // A leading blank makes the program word empty.
      {L" a b", {L"", L"a", L"b"}},
      {L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
      {L"prog a\"b c\"d", {L"prog", L"ab cd"}},
      {L"prog \"\" x", {L"prog", L"", L"x"}},
      {L"prog \"a b", {L"prog", L"a b"}},
      // Backslashes are literal unless a quote follows them.
      {L"prog a\\\\b c\\", {L"prog", L"a\\\\b", L"c\\"}},
      {L"prog a\\\"b", {L"prog", L"a\"b"}},
      {L"prog a\\\\\"b c\"", {L"prog", L"a\\b c"}},
      {L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},
      // Two quotes inside quotes give a quote and end the quoted part.
      {L"prog \"a\"\"b c\"", {L"prog", L"a\"b", L"c"}},
      {L"prog \"\"\"", {L"prog", L"\""}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.line), c.words) << "line: " << c.line;
}

TEST(CommandLineToArgvW, EmptyLineGivesTheProgramPath) {
  wchar_t self[4096];
  DWORD n = GetModuleFileNameW(nullptr, self, 4096);
  ASSERT_GT(n, 0u);
  // An empty line yields one word: the module path as GetModuleFileNameW reports it.
  EXPECT_EQ(Split(L""), std::vector<std::wstring>{std::wstring(self, n)});
  // Without a place to store the count, the call returns null.
  EXPECT_EQ(CommandLineToArgvW(L"x", nullptr), nullptr);
}

// The words include blanks, quotes, trailing backslashes, an empty word, a tab and non-ASCII text.
// The built line must quote or escape each of these to split back word for word.
TEST(GetCommandLineW, SplitsBackIntoArgvWordForWord) {
  std::vector<std::string> argv = {
      "/opt/my games/prog", "", "plain", "a b", "a\"b", "trail\\", "two\\\\", "\\\"",
      "x\\y", "\"", "tab\there", "-scmd", "游戏 大厅", "end\\\\\""};
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(&a[0]);
  WinApiSetArgs(int(raw.size()), raw.data());
  std::vector<std::wstring> expected;
  for (auto& a : argv) {
    // With -1 the count includes the NUL, which the resize below drops.
    int n = MultiByteToWideChar(CP_UTF8, 0, a.c_str(), -1, nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, a.c_str(), -1, &w[0], n);
    w.resize(size_t(n - 1));
    expected.push_back(w);
  }
  EXPECT_EQ(Split(GetCommandLineW()), expected) << GetCommandLineW();
}

}  // namespace
