/*
 * Tests MD5File, the PathHelper functions, and FileHelper's folder creation, file checks, listing
 * and deletion, all against real files in a TestFolder scratch folder. The MD5 test compares
 * results with known digests and with the output of md5sum. The PathHelper test changes
 * XDG_DATA_HOME and HOME for its duration and restores them afterwards.
 */
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QmBase/FileHelper.h"
#include "QmBase/Md5.h"
#include "QmBase/PathHelper.h"
#include "TestFolder.h"

namespace {

TEST(MD5File, MatchesPublishedDigestsAndTheSystemTool) {
  TestFolder dir;
  dir.Write("empty", "");
  dir.Write("fox", "The quick brown fox jumps over the lazy dog");
  // Larger than one read buffer, with a ragged tail.
  std::string big;
  // Appends decimal numbers until the text passes 3 MiB plus 12345 bytes, so MD5File needs several
  // 1 MiB reads and a short last one.
  for (unsigned long i = 0; big.size() < (3u << 20) + 12345; ++i) big += std::to_string(i * 7919) + "\n";
  dir.Write("\xE8\xB5\x84/big.bin", big);

  EXPECT_EQ(QMBASE::MD5File(dir.W("empty")), L"d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(QMBASE::MD5File(dir.W("fox")), L"9e107d9d372bb6826bd81d3542a419d6");
  // md5sum prints the 32 hex characters of the digest first, followed by the file name.
  std::string tool = RunCommand("md5sum '" + dir("\xE8\xB5\x84/big.bin") + "'").substr(0, 32);
  ASSERT_EQ(tool.size(), 32u);
  // The same file, named with a backslash separator, must give the same digest.
  std::wstring viaBackslash = dir.W("\xE8\xB5\x84\\big.bin");
  EXPECT_EQ(QMBASE::MD5File(viaBackslash), std::wstring(tool.begin(), tool.end()));

  EXPECT_EQ(QMBASE::MD5File(dir.W("missing")), L"");
  EXPECT_EQ(QMBASE::MD5File(dir.W()), L"");  // a folder has no digest
  EXPECT_EQ(QMBASE::MD5File(L""), L"");
}

TEST(PathHelper, AppdataFolderFollowsTheEnvironment) {
  std::string oldXdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("XDG_DATA_HOME", "/x/data/", 1);
  EXPECT_EQ(PathHelper::GetAppdataPath(L"\\kestra\\vxcommonservice\\downloader\\"),
            L"/x/data/kestra/vxcommonservice/downloader/");
  // With an empty suffix, the folder only loses its trailing slash.
  EXPECT_EQ(PathHelper::GetAppdataPath(L""), L"/x/data");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/u", 1);
  // With XDG_DATA_HOME unset, the expected folder is HOME followed by "/.local/share".
  EXPECT_EQ(PathHelper::GetAppdataPath(L"\\a"), L"/home/u/.local/share/a");
  // A variable that was empty or missing before is unset again.
  if (oldXdg.empty()) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
  setenv("HOME", oldHome.c_str(), 1);
}

TEST(PathHelper, PathFormatNormalisesFolders) {
  struct Case {
    std::wstring in, out;
  } cases[] = {
      {L"/a/b", L"/a/b/"},
      {L"/a/b/", L"/a/b/"},
      {L"C:\\res\\\\x\\", L"C:/res/x/"},
      {L"/a/./b//c/../d", L"/a/b/d/"},
      {L"/../../a", L"/a/"},
      {L"a/../../b", L"../b/"},
      {L"/", L"/"},
      {L".", L"./"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    std::wstring s = c.in;
    PathHelper::pathFormat(s);
    EXPECT_EQ(s, c.out) << std::string(c.in.begin(), c.in.end());
  }
}

TEST(FileHelper, CreatesTestsDeletesAndListsFiles) {
  TestFolder dir;
  // The folder is named with mixed separators and a trailing backslash, and none of its three
  // levels exist yet.
  std::wstring deep = dir.W("r\\s/t\\");
  EXPECT_TRUE(FileHelper::MakeSureDirectoryExist(deep));
  EXPECT_TRUE(FileHelper::MakeSureDirectoryExist(deep));  // already there
  EXPECT_TRUE(PathHelper::pathExist(dir.W("r/s/t")));
  dir.Write("r/s/t/f.txt", "1");
  dir.Write("r/a.txt", "2");
  dir.Write("r/z/b.txt", "3");
  dir.Write("outside/o.txt", "4");
  // The link points at a folder outside r, to check that listing and deleting do not follow it.
  ASSERT_EQ(symlink((dir("outside")).c_str(), dir("r/link").c_str()), 0);
  EXPECT_FALSE(FileHelper::MakeSureDirectoryExist(dir.W("r/a.txt/sub")));  // a file is in the way

  EXPECT_TRUE(FileHelper::IsFileExist(dir.W("r\\a.txt")));
  EXPECT_FALSE(FileHelper::IsFileExist(dir.W("r/s")));
  EXPECT_FALSE(FileHelper::IsFileExist(dir.W("r/none")));
  EXPECT_FALSE(PathHelper::pathExist(dir.W("r/none")));

  // The list starts non-empty, so ListFiles must append after "kept" rather than clear the list.
  std::vector<std::wstring> list{L"kept"};
  ASSERT_TRUE(FileHelper::ListFiles(dir.W("r"), list));
  // Sub-folders are walked; the link to a folder is listed, not followed.
  EXPECT_EQ(list, (std::vector<std::wstring>{L"kept", dir.W("r/a.txt"), dir.W("r/link"), dir.W("r/s/t/f.txt"),
                                             dir.W("r/z/b.txt")}));
  // A missing folder makes ListFiles fail.
  EXPECT_FALSE(FileHelper::ListFiles(dir.W("none"), list));

  // Skips "kept" at index 0 and deletes every listed path, including the link.
  for (size_t i = 1; i < list.size(); ++i) EXPECT_TRUE(FileHelper::DeleteFileW(list[i]));
  EXPECT_TRUE(dir.Exists("outside/o.txt"));  // deleting the link left its target
  EXPECT_FALSE(FileHelper::DeleteFileW(dir.W("r/a.txt")));  // already gone
  EXPECT_FALSE(FileHelper::DeleteFileW(dir.W("r/s")));      // folders are not files
  // The folders that held the deleted files are still there afterwards.
  EXPECT_TRUE(dir.Exists("r/s/t"));
}

}  // namespace
