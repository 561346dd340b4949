#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "QmBase/Bit7zHelper.h"
#include "TestFolder.h"

namespace {

struct Item {
  std::string name;
  std::string data;
  unsigned type;
  std::string link;  // symlink target
};

Item File(const std::string& name, const std::string& data) { return Item{name, data, AE_IFREG, ""}; }
Item Link(const std::string& name, const std::string& target) { return Item{name, "", AE_IFLNK, target}; }

// Writes a 7z archive with libarchive's 7-Zip writer, which takes any name.
bool Write7z(const std::string& path, const std::vector<Item>& items) {
  archive* a = archive_write_new();
  archive_write_set_format_7zip(a);
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const Item& it : items) {
    if (!ok) break;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, it.name.c_str());
    archive_entry_set_filetype(e, it.type);
    archive_entry_set_perm(e, it.type == AE_IFDIR ? 0755 : 0644);
    if (it.type == AE_IFLNK) archive_entry_set_symlink(e, it.link.c_str());
    archive_entry_set_size(e, it.type == AE_IFREG ? static_cast<la_int64_t>(it.data.size()) : 0);
    ok = archive_write_header(a, e) == ARCHIVE_OK;
    if (ok && it.type == AE_IFREG && !it.data.empty())
      ok = archive_write_data(a, it.data.data(), it.data.size()) == static_cast<la_ssize_t>(it.data.size());
    archive_entry_free(e);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

class Bit7zHelperTest : public ::testing::Test {
 protected:
  // Builds a tree and packs it with the 7-Zip tool.
  void MakeToolArchive() {
    std::string binary;
    for (int i = 0; i < 300000; ++i) binary += static_cast<char>((i * 2654435761u) >> 24);
    m_dir.Write("src/top.txt", "top level\n");
    m_dir.Write("src/sub/deeper/\xE8\xB5\x84\xE6\xBA\x90.bin", binary);
    m_dir.Write("src/sub/empty.txt", "");
    ASSERT_EQ(mkdir(m_dir("src/emptydir").c_str(), 0755), 0);
    std::string cmd = "cd '" + m_dir("src") + "' && 7zz a -bso0 -bsp0 '" + m_dir("tool.7z") + "' * >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  bool SameTree(const std::string& a, const std::string& b) {
    return std::system(("diff -r '" + a + "' '" + b + "' >/dev/null").c_str()) == 0;
  }

  TestFolder m_dir;
  QMBASE::Bit7zHelper m_helper;
};

TEST_F(Bit7zHelperTest, UnpacksToolArchiveByteForByteIntoNewFolder) {
  MakeToolArchive();
  ASSERT_TRUE(m_helper.UnZip7zToDisk(m_dir.W("tool.7z"), m_dir.W("out\\nested\\")));
  EXPECT_TRUE(SameTree(m_dir("src"), m_dir("out/nested")));
  // Unpacking again over the same files replaces them.
  m_dir.Write("out/nested/top.txt", "changed");
  ASSERT_TRUE(m_helper.UnZip7zToDisk(m_dir.W("tool.7z"), m_dir.W("out/nested")));
  EXPECT_EQ(m_dir.Read("out/nested/top.txt"), "top level\n");
}

TEST_F(Bit7zHelperTest, KeepsLinksThatStayInside) {
  ASSERT_TRUE(Write7z(m_dir("links.7z"), {File("d/f.txt", "data"), Link("d/l", "f.txt"),
                                          Link("up", "d/../d/f.txt")}));
  for (int round = 0; round < 2; ++round) {  // the second run replaces the links it made
    ASSERT_TRUE(m_helper.UnZip7zToDisk(m_dir.W("links.7z"), m_dir.W("out"))) << round;
    EXPECT_EQ(m_dir.Read("out/d/l"), "data");
    EXPECT_EQ(m_dir.Read("out/up"), "data");
  }
}

TEST_F(Bit7zHelperTest, RefusesEntriesThatLeaveTheFolder) {
  const std::string outside = m_dir("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  struct Case {
    const char* what;
    std::vector<Item> items;
  };
  const std::vector<Case> cases = {
      {"dot-dot", {File("ok.txt", "1"), File("../evil", "x")}},
      {"dot-dot inside the name", {File("a/../../evil", "x")}},
      {"backslash dot-dot", {File("..\\evil", "x")}},
      {"absolute", {File(outside + "/evil", "x")}},
      {"symlink up and out", {Link("l", "../outside")}},
      {"symlink through a folder", {Link("d/l", "../../outside/evil")}},
      {"absolute symlink", {Link("l", outside)}},
      {"write through an escaping symlink", {Link("l", "../outside"), File("l/evil", "x")}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "bad" + std::to_string(n++) + ".7z";
    ASSERT_TRUE(Write7z(m_dir(name), c.items)) << c.what;
    std::string target = "t" + std::to_string(n);
    EXPECT_FALSE(m_helper.UnZip7zToDisk(m_dir.W(name), m_dir.W(target))) << c.what;
    EXPECT_EQ(RunCommand("ls -A '" + outside + "'"), "") << c.what;
    EXPECT_FALSE(m_dir.Exists("evil")) << c.what;
    EXPECT_FALSE(m_dir.Exists(target + "/l")) << c.what;
  }
}

TEST_F(Bit7zHelperTest, FailsOnDamagedOrMissingArchives) {
  MakeToolArchive();
  std::string whole = m_dir.Read("tool.7z");
  ASSERT_GT(whole.size(), 1000u);
  m_dir.Write("half.7z", whole.substr(0, whole.size() / 2));
  m_dir.Write("short.7z", whole.substr(0, whole.size() - 20));
  std::string flipped = whole;
  for (size_t i = 100; i < 140; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  m_dir.Write("flipped.7z", flipped);
  m_dir.Write("text.7z", "this is not an archive");

  for (const char* name : {"half.7z", "short.7z", "flipped.7z", "text.7z", "missing.7z"}) {
    EXPECT_FALSE(m_helper.UnZip7zToDisk(m_dir.W(name), m_dir.W(std::string("out_") + name))) << name;
  }
  EXPECT_FALSE(m_helper.UnZip7zToDisk(m_dir.W("tool.7z"), L""));
}

}  // namespace
