/*
 * Checks Bit7zHelper::UnZip7zToDisk against 7z archives made in two ways: by the 7zz command-line
 * tool from a real folder tree, and by libarchive's writer, which stores whatever names and links
 * it is given. Each test works inside one TestFolder scratch folder. The tests cover a
 * byte-for-byte round trip with overwrite, links that stay inside the target, entries that try to
 * leave it, damaged or missing archives, and cleanup after a failure part-way. Several checks
 * shell out to diff, ls, find and 7zz, so these tools must be on the path.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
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
  // A libarchive file type such as AE_IFREG or AE_IFLNK, which decides whether data or link is
  // used.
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
    // Once a step fails, no further entries are written, but the archive below is still closed and
    // freed.
    if (!ok) break;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, it.name.c_str());
    archive_entry_set_filetype(e, it.type);
    archive_entry_set_perm(e, it.type == AE_IFDIR ? 0755 : 0644);
    if (it.type == AE_IFLNK) archive_entry_set_symlink(e, it.link.c_str());
    // Only regular files carry a size, so links and folders are written with size 0 and no data.
    archive_entry_set_size(e, it.type == AE_IFREG ? static_cast<la_int64_t>(it.data.size()) : 0);
    ok = archive_write_header(a, e) == ARCHIVE_OK;
    if (ok && it.type == AE_IFREG && !it.data.empty())
      ok = archive_write_data(a, it.data.data(), it.data.size()) == static_cast<la_ssize_t>(it.data.size());
    archive_entry_free(e);
  }
  // The close runs even after an earlier failure, and the result is true only if every step and
  // the close succeeded.
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

class Bit7zHelperTest : public ::testing::Test {
 protected:
  // Builds a tree and packs it with the 7-Zip tool.
  void MakeToolArchive() {
    std::string binary;
    // 300000 bytes, each the top byte of i times a constant, so the file is large and its bytes
    // are not uniform.
    for (int i = 0; i < 300000; ++i) binary += static_cast<char>((i * 2654435761u) >> 24);
    m_dir.Write("src/top.txt", "top level\n");
    // A nested file with a non-ASCII name, an empty file and an empty folder check that unusual
    // names, zero-length files and bare folders all come back.
    m_dir.Write("src/sub/deeper/\xE8\xB5\x84\xE6\xBA\x90.bin", binary);
    m_dir.Write("src/sub/empty.txt", "");
    ASSERT_EQ(mkdir(m_dir("src/emptydir").c_str(), 0755), 0);
    // The shell glob "*" expands to the top-level entries of src, so the paths stored in the
    // archive start below src.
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
  // The target is given with backslashes, including a trailing one, and does not exist yet. The
  // unpack must therefore convert the separators and create both levels.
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
  // Each case tries to escape the target by a different route: a ".." step, a ".." that escapes
  // only after a folder, a backslash separator, an absolute name, or a link whose target, or a
  // later write through it, leaves the folder.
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
    // Each archive gets its own fresh target folder, so a link left behind by one case cannot
    // affect the next.
    std::string target = "t" + std::to_string(n);
    EXPECT_FALSE(m_helper.UnZip7zToDisk(m_dir.W(name), m_dir.W(target))) << c.what;
    // An empty listing shows that no case wrote anything into the outside folder by any route.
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
  // 40 bytes starting at offset 100 are XORed, which damages the archive near its start.
  for (size_t i = 100; i < 140; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  m_dir.Write("flipped.7z", flipped);
  m_dir.Write("text.7z", "this is not an archive");

  for (const char* name : {"half.7z", "short.7z", "flipped.7z", "text.7z", "missing.7z"}) {
    // The target is two levels deep and does not exist, so the check below also requires the
    // unpack to remove the folders it created.
    std::string out = std::string("out_") + name + "/deeper";
    EXPECT_FALSE(m_helper.UnZip7zToDisk(m_dir.W(name), m_dir.W(out))) << name;
    EXPECT_FALSE(m_dir.Exists(std::string("out_") + name)) << name;  // nothing of it is left
  }
  EXPECT_FALSE(m_helper.UnZip7zToDisk(m_dir.W("tool.7z"), L""));
}

// What a failed unpack made goes; what was in the folder before stays.
TEST_F(Bit7zHelperTest, FailedUnpackRemovesWhatItCreatedOnly) {
  std::string big(4 << 20, 'z');  // packs small, unpacks past the file size limit below
  std::mt19937 random(7);  // does not pack: the damage below lies late in the packed stream
  std::string noise;
  for (int i = 0; i < 200000; ++i) noise += static_cast<char>(random());
  ASSERT_TRUE(Write7z(m_dir("full.7z"), {File("a.txt", "first"), File("sub/keep.txt", "overwritten"),
                                         File("new/inner/b.txt", "b"), File("new/big.bin", big)}));
  ASSERT_TRUE(Write7z(m_dir("noise.7z"), {File("a.txt", "first"), File("new/inner/n.bin", noise),
                                          File("new/c.txt", "c")}));
  std::string packed = m_dir.Read("noise.7z");
  // 64 bytes starting three quarters of the way in are inverted, so earlier entries may already be
  // on disk when the damage is reached.
  for (size_t i = packed.size() * 3 / 4; i < packed.size() * 3 / 4 + 64; ++i) packed[i] = static_cast<char>(~packed[i]);
  m_dir.Write("corrupt.7z", packed);

  struct Case {
    const char* what;
    const char* archive;
    bool limitFileSize;
  } cases[] = {{"runs out of space", "full.7z", true}, {"corrupt half-way", "corrupt.7z", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = std::string("out_") + c.archive;
    // Files written before the unpack stand for existing content that must survive the failure.
    m_dir.Write(out + "/before.txt", "before");
    m_dir.Write(out + "/sub/keep.txt", "kept");
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    void (*savedSignal)(int) = signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails (EFBIG)
    if (c.limitFileSize) {
      struct rlimit small = saved;
      // Only the soft limit is lowered, so the saved limits can be restored afterwards.
      small.rlim_cur = 1 << 20;
      ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    }
    bool ok = m_helper.UnZip7zToDisk(m_dir.W(c.archive), m_dir.W(out));
    // The limit and the signal handler are restored before any check, so the later write of
    // left.txt is not capped.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedSignal);
    EXPECT_FALSE(ok);
    EXPECT_EQ("before", m_dir.Read(out + "/before.txt"));
    // keep.txt existed before the unpack, so it must still exist even though full.7z holds a file
    // with the same name; its content is not checked.
    EXPECT_TRUE(m_dir.Exists(out + "/sub/keep.txt"));
    EXPECT_FALSE(m_dir.Exists(out + "/a.txt"));
    EXPECT_FALSE(m_dir.Exists(out + "/new"));
    std::string left = m_dir("left.txt");
    ASSERT_EQ(0, std::system(("cd '" + m_dir(out) + "' && find . | sort > '" + left + "'").c_str()));
    // The sorted find output must list exactly the files that were there before, with nothing the
    // archive added and no new folders.
    EXPECT_EQ(".\n./before.txt\n./sub\n./sub/keep.txt\n", m_dir.Read("left.txt"));
  }
}

}  // namespace
