/*
 * Exercises the file-facing calls against real files in a temporary folder. It covers INI lookups
 * through GetPrivateProfileStringW, the path helpers, and MoveFileExW with and without replacing
 * or copying. It also covers the app-data folder from XDG_DATA_HOME or HOME, registry values read
 * from a text file under that folder, and GetTempPathW from TMPDIR. Tests that change environment
 * variables put them back afterwards; AppDataTest does so through SetUp and TearDown.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "shlobj.h"
#include "shlwapi.h"
#include "windows.h"

namespace {

// Widens byte by byte, which matches the real text only for ASCII paths such as the temporary ones
// here.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void Write(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next call reads it.
  std::ofstream(path, std::ios::binary) << text;
}

struct IniCase {
  const char* what;
  const char* file;
  const wchar_t* section;
  const wchar_t* key;
  // The buffer length passed to the call, in characters.
  DWORD size;
  const wchar_t* expected;
};

// The same file is rewritten for each case, and "dflt" is returned when the key is not found.
// Example: size 4 with abcdef leaves "abc" plus NUL, and the return value is the stored length
// without the NUL.
TEST(GetPrivateProfileStringW, FollowsTheIniRules) {
  const IniCase cases[] = {
      {"plain", "[Orvanegame]\nNewVersion=1.2.3\n", L"Orvanegame", L"NewVersion", 128, L"1.2.3"},
      {"case of section and key", "[ORVANEGAME]\nnewversion=v1\n", L"Orvanegame", L"NewVersion",
       128, L"v1"},
      {"trimmed, CRLF, BOM", "\xEF\xBB\xBF[Orvanegame]\r\n  NewVersion =  v 2  \r\n",
       L"Orvanegame", L"NewVersion", 128, L"v 2"},
      {"double quotes", "[s]\nk=\" padded \"\n", L"s", L"k", 128, L" padded "},
      {"single quotes", "[s]\nk='x'\n", L"s", L"k", 128, L"x"},
      {"unmatched quote stays", "[s]\nk=\"x\n", L"s", L"k", 128, L"\"x"},
      {"cut to size - 1", "[s]\nk=abcdef\n", L"s", L"k", 4, L"abc"},
      {"key of another section", "[a]\nk=1\n[b]\nj=2\n", L"b", L"k", 128, L"dflt"},
      {"first occurrence wins", "[s]\nk=1\nk=2\n[s]\nk=3\n", L"s", L"k", 128, L"1"},
      {"comment lines", "[s]\n;k=1\nk=2\n", L"s", L"k", 128, L"2"},
      {"empty value", "[s]\nk=\n", L"s", L"k", 128, L""},
      {"utf-8 value", "[s]\nk=\xE6\xB8\xB8\xE6\x88\x8F\n", L"s", L"k", 128, L"游戏"},
  };
  TempDir dir;
  std::string ini = dir / "Version.ini";
  for (const auto& c : cases) {
    Write(ini, c.file);
    wchar_t buffer[128];
    DWORD n = GetPrivateProfileStringW(c.section, c.key, L"dflt", buffer, c.size,
                                       Wide(ini).c_str());
    EXPECT_EQ(std::wstring(buffer), c.expected) << c.what;
    EXPECT_EQ(n, DWORD(std::wcslen(c.expected))) << c.what;
  }
  wchar_t buffer[16];
  // A missing file gives the empty default and returns 0.
  EXPECT_EQ(GetPrivateProfileStringW(L"s", L"k", L"", buffer, 16, Wide(dir / "none.ini").c_str()),
            0u);
  EXPECT_EQ(std::wstring(buffer), L"");
}

TEST(PathHelpers, WorkOnSlashPathsAndReadBackslashes) {
  struct {
    std::wstring in, out;
    BOOL changed;
  } removes[] = {
      {L"/opt/app/Launcher", L"/opt/app", TRUE}, {L"/opt/app/", L"/opt/app", TRUE},
      {L"/Launcher", L"/", TRUE},                {L"/", L"/", FALSE},
      {L"Launcher", L"", TRUE},                  {L"a\\b", L"a", TRUE},
  };
  // "/" stays as it is and reports FALSE. A bare name becomes empty, and a backslash counts as a
  // separator.
  for (auto& r : removes) {
    std::wstring p = r.in;
    EXPECT_EQ(PathRemoveFileSpecW(p), r.changed) << r.in;
    EXPECT_EQ(p, r.out) << r.in;
  }
  struct {
    std::wstring base;
    const wchar_t* more;
    std::wstring out;
  } appends[] = {
      {L"/opt/app", L"Version.ini", L"/opt/app/Version.ini"},
      {L"/opt/app/", L"/v1", L"/opt/app/v1"},
      {L"/opt/app", L"v1\\bin", L"/opt/app/v1/bin"},
      {L"/", L"x", L"/x"},
      {L"/opt", L"", L"/opt"},
      {L"", L"/res", L"/res"},
      {L"", L"\\res\\abc", L"/res/abc"},
      {L"", L"res", L"res"},
  };
  // Backslashes in the appended part become slashes, and no separator is doubled.
  for (auto& a : appends) {
    std::wstring p = a.base;
    EXPECT_TRUE(PathAppendW(p, a.more));
    EXPECT_EQ(p, a.out) << a.base << L" + " << a.more;
  }
  wchar_t buffer[MAX_PATH] = L"/opt";
  // A result longer than MAX_PATH fails and leaves the buffer as it was.
  EXPECT_FALSE(PathAppendW(buffer, std::wstring(MAX_PATH, L'x').c_str()));
  EXPECT_STREQ(buffer, L"/opt");
  EXPECT_STREQ(PathFindFileNameW(L"/opt/app/Launcher"), L"Launcher");
  EXPECT_STREQ(PathFindFileNameW(L"C:\\games\\Launcher.exe"), L"Launcher.exe");
  // A trailing slash is kept with the last name.
  EXPECT_STREQ(PathFindFileNameW(L"/opt/app/"), L"app/");
  EXPECT_EQ(StrCmpIW(L"-SCMD", L"-scmd"), 0);
  // A prefix sorts before the longer string.
  EXPECT_LT(StrCmpIW(L"-scm", L"-scmd"), 0);
}

TEST(MoveFileExW, ReplacesOnlyWhenAskedAndCannotDelayToReboot) {
  TempDir dir;
  std::wstring a = Wide(dir / "a"), b = Wide(dir / "b");
  Write(dir / "a", "one");
  Write(dir / "b", "two");
  // Without MOVEFILE_REPLACE_EXISTING, an existing target is kept and the error is
  // ERROR_ALREADY_EXISTS.
  EXPECT_FALSE(MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  // A move delayed until reboot, with no target, fails and leaves the source in place.
  EXPECT_FALSE(MoveFileExW(a.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_TRUE(PathFileExistsW(a.c_str()));
  EXPECT_TRUE(MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
  EXPECT_FALSE(PathFileExistsW(a.c_str()));
  std::ifstream in(dir / "b");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "one");
  EXPECT_TRUE(DeleteFileW(b.c_str()));
  // A second delete of the same file fails with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(DeleteFileW(b.c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(MoveFileExW, CopiesAcrossFileSystemsOnlyWhenAllowed) {
  TempDir dir;
  std::string source = "/dev/shm/winapi-move-" + std::to_string(getpid());
  struct stat a, b;
  // st_dev tells whether /dev/shm is on a different file system from the temporary folder; if not,
  // the test is skipped.
  if (stat("/dev/shm", &a) != 0 || stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to move across";
  Write(source, "payload");
  std::wstring from = Wide(source), to = Wide(dir / "moved");
  // Across file systems a plain rename cannot work, so without MOVEFILE_COPY_ALLOWED the call
  // fails and the source stays.
  EXPECT_FALSE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(PathFileExistsW(from.c_str()));
  EXPECT_TRUE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
  EXPECT_FALSE(PathFileExistsW(from.c_str()));
  std::ifstream in(dir / "moved");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "payload");
  unlink(source.c_str());
}

class AppDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_DATA_HOME");
    // hadOld_ separates an unset variable from one that was set, so TearDown can unset it rather
    // than set it empty.
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_)
      setenv("XDG_DATA_HOME", old_.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }
  TempDir dir_;
  std::string old_;
  bool hadOld_ = false;
};

TEST_F(AppDataTest, FolderComesFromXdgDataHomeThenHome) {
  wchar_t path[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_APPDATA, FALSE));
  EXPECT_EQ(std::wstring(path), Wide(dir_.path()));
  // A relative value falls back to $HOME/.local/share.
  setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_APPDATA, FALSE));
  EXPECT_EQ(std::wstring(path), Wide(std::string(home) + "/.local/share"));
}

TEST_F(AppDataTest, RegistryValuesComeFromTheTextFile) {
  // 0 is ERROR_SUCCESS, returned for a folder that did not exist before.
  ASSERT_EQ(SHCreateDirectory(nullptr, Wide(dir_ / "OrvaneGame").c_str()), 0);
  // Section names match the key path without regard to case. Another section holding the same
  // value name checks that only the requested section is read.
  Write(dir_ / "OrvaneGame/registry.ini",
        "[Software\\Other]\nszLastOemId=9\n[software\\kestra\\DuvuzOzav5]\nSZLASTOEMID=2201\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Kestra\\DuvuzOzav5", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  BYTE data[64] = {};
  DWORD size = 8, type = 0;
  // 8 bytes cannot hold "2201" plus its NUL. ERROR_MORE_DATA comes back with the size needed, 5
  // wchar_t.
  EXPECT_EQ(RegQueryValueExW(key, L"szLastOemId", nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5 * sizeof(wchar_t));
  size = sizeof data;
  EXPECT_EQ(RegQueryValueExW(key, L"szLastOemId", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t*>(data)), L"2201");
  EXPECT_EQ(RegQueryValueExW(key, L"absent", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\None", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

TEST(GetTempPathW, EndsWithASlash) {
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", "/var/tmp", 1);
  wchar_t path[MAX_PATH];
  // Returns 9, the characters written without the NUL. A 3-character buffer instead gets back the
  // size needed including the NUL, 10.
  EXPECT_EQ(GetTempPathW(MAX_PATH, path), 9u);
  EXPECT_STREQ(path, L"/var/tmp/");
  EXPECT_EQ(GetTempPathW(3, path), 10u);
  unsetenv("TMPDIR");
  GetTempPathW(MAX_PATH, path);
  // Without TMPDIR the folder is /tmp/.
  EXPECT_STREQ(path, L"/tmp/");
  // TMPDIR is restored only if it was set before the test.
  if (old) setenv("TMPDIR", saved.c_str(), 1);
}

}  // namespace
