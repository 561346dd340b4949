/*
 * Tests DMXmlDocument through its handles: walking a buffer, refusing text without a root element,
 * keeping attribute order through a save and reload, and the rules for atomic saves. File tests
 * get a fresh folder each and list it to prove that no temporary file is left behind. The
 * interrupted-save test kills forked children in the middle of saves, spotted with inotify, then
 * checks that the next save clears their leftovers but spares a locked file and a name of another
 * shape.
 */
#include "RuDede/DMXmlDocument.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.h"
#include "sanitizer.h"

namespace {

class XmlFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testsupport::TempBase() + "/rudede_xml_XXXXXX";
    // mkdtemp replaces XXXXXX and creates the folder, so each test starts in an empty folder of
    // its own.
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

  // Widens byte by byte, which suits the ASCII names used here.
  std::wstring WPath(const std::string& name) const {
    std::string p = m_dir + "/" + name;
    return std::wstring(p.begin(), p.end());
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(m_dir + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(m_dir + "/" + name, std::ios::binary) << text;
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    DIR* d = opendir(m_dir.c_str());
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
    return out;
  }

  std::string m_dir;
};

bool LoadText(DM::DMXmlDocument& doc, const std::string& text) {
  return doc.Base().LoadFromBuffer(text.data(), text.size());
}

TEST(DMXmlDocument, WalksElementsByNameAndReadsAttributes) {
  DM::DMXmlDocument doc;
  // The buffer is not NUL-terminated after the closing tag: only `size` bytes count.
  std::string text =
      "<root><!-- note --><other id=\"x\"/><resources>"
      "<item id=\"a\" url=\"u1\"/><skip/><item id=\"\xE8\xB5\x84\" zip=\"1\"/>text<item/>"
      "</resources><resources><item id=\"late\"/></resources></root>GARBAGE";
  // Dropping seven bytes leaves out "GARBAGE", so the parser sees only up to the closing tag,
  // which proves that only `size` bytes are read.
  ASSERT_TRUE(doc.Base().LoadFromBuffer(text.data(), text.size() - 7));
  DM::DMXmlDocHandle h = doc.Base();
  EXPECT_TRUE(h.IsValid());
  // The document is loaded, but a root name that differs still gives an invalid node.
  EXPECT_FALSE(h.Root(L"resources").IsValid());
  DM::DMXmlNode res = h.Root(L"root").FirstChild(L"resources");
  ASSERT_TRUE(res.IsValid());

  std::vector<std::wstring> ids;
  // The loop skips the skip element and the text node, and stays in the first resources element,
  // so the item in the second one is never reached.
  for (DM::DMXmlNode item = res.FirstChild(L"item"); item.IsValid(); item = item.NextSibling(L"item")) {
    const wchar_t* id = item.Attribute(L"id");
    ids.push_back(id ? id : L"<null>");
  }
  // The third item has no id, so Attribute returns null and the loop records the marker.
  EXPECT_EQ(ids, (std::vector<std::wstring>{L"a", L"\u8d44", L"<null>"}));

  DM::DMXmlNode first = res.FirstChild(L"item");
  const wchar_t* url = first.Attribute(L"url");
  EXPECT_EQ(first.Attribute(L"missing"), nullptr);
  EXPECT_STREQ(first.Attribute(L"id"), L"a");
  EXPECT_STREQ(url, L"u1");  // still valid after further lookups
  EXPECT_FALSE(DM::DMXmlNode().FirstChild(L"item").IsValid());
  EXPECT_EQ(DM::DMXmlNode().Attribute(L"id"), nullptr);
}

TEST_F(XmlFileTest, RefusesTextThatIsNotAnXmlDocument) {
  // Covers empty and blank text, plain words, unclosed and mismatched tags, and text with only a
  // declaration or only a comment.
  const std::vector<std::string> bad = {"", "   ", "plain words", "<root>", "<a></b>", "<?xml version=\"1.0\"?>",
                                        "<!-- only a comment -->"};
  for (const std::string& text : bad) {
    DM::DMXmlDocument doc;
    EXPECT_FALSE(LoadText(doc, text)) << text;
    EXPECT_FALSE(doc.Base().IsValid()) << text;
    EXPECT_FALSE(doc.Base().Root(nullptr).IsValid()) << text;
    EXPECT_FALSE(doc.Base().SaveXml(WPath("never-written.xml").c_str())) << text;
  }
  EXPECT_TRUE(Entries().empty());
  DM::DMXmlDocument doc;
  ASSERT_TRUE(LoadText(doc, "<ok/>"));
  EXPECT_FALSE(LoadText(doc, "broken<"));  // a failed load empties the document
  EXPECT_FALSE(doc.Base().IsValid());
}

TEST_F(XmlFileTest, SaveKeepsAttributeOrderAndRoundTrips) {
  DM::DMXmlDocument doc;
  // This declaration has a space before ?>, yet the saved file must still start with the fixed
  // declaration.
  std::string tmpl = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<resources>\n</resources>";
  ASSERT_TRUE(LoadText(doc, tmpl));
  DM::DMXmlNode root = doc.Base().Root(L"resources");
  ASSERT_TRUE(root.IsValid());
  DM::DMXmlNode a = root.InsertChildNode(L"item", nullptr, true);
  a.SetAttribute(L"id", L"zeta", true);
  a.SetAttribute(L"dir", L"/d/\u8d44\u6e90/", true);
  a.SetAttribute(L"verify_file", L"", true);
  a.SetAttribute(L"verify_file2", L"a<b&\"c\"", true);
  a.SetAttribute(L"id", L"alpha", true);  // changing a value keeps its place
  EXPECT_FALSE(a.SetAttribute(L"absent", L"x", false));
  DM::DMXmlNode b = root.InsertChildNode(L"item", nullptr, true);
  b.SetAttribute(L"id", L"second", true);
  // With bAfter false and no reference the child is prepended, so first ends up before both items.
  DM::DMXmlNode c = root.InsertChildNode(L"first", nullptr, false);
  ASSERT_TRUE(c.IsValid());

  ASSERT_TRUE(doc.Base().SaveXml(WPath("cfg.xml")));
  std::string saved = Read("cfg.xml");
  EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << saved;
  // Matching one string checks both the attribute order and the UTF-8 bytes of the non-ASCII
  // folder name.
  size_t pos = saved.find("<item id=\"alpha\" dir=\"/d/\xE8\xB5\x84\xE6\xBA\x90/\" verify_file=\"\" verify_file2=\"");
  EXPECT_NE(pos, std::string::npos) << saved;
  EXPECT_LT(saved.find("<first"), saved.find("alpha"));
  EXPECT_LT(saved.find("alpha"), saved.find("second"));

  DM::DMXmlDocument again;
  ASSERT_TRUE(again.Base().LoadFromFile(WPath("cfg.xml")));
  DM::DMXmlNode item = again.Base().Root(L"resources").FirstChild(L"item");
  EXPECT_STREQ(item.Attribute(L"dir"), L"/d/\u8d44\u6e90/");
  // The markup characters survive the save and read back unchanged.
  EXPECT_STREQ(item.Attribute(L"verify_file2"), L"a<b&\"c\"");
  EXPECT_STREQ(item.NextSibling(L"item").Attribute(L"id"), L"second");
  EXPECT_EQ(Entries(), std::vector<std::string>{"cfg.xml"});
}

TEST_F(XmlFileTest, FailedSaveLeavesTheOldFileWhole) {
  const std::string old = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resources><item id=\"kept\"/></resources>\n";
  Write("cfg.xml", old);

  DM::DMXmlDocument doc;
  ASSERT_TRUE(LoadText(doc, "<resources/>"));
  DM::DMXmlNode root = doc.Base().Root(L"resources");
  std::wstring big(2000, L'x');
  // 200 values of 2000 characters make roughly 400 KB, well over the 64 KiB limit set below.
  for (int i = 0; i < 200; ++i) root.InsertChildNode(L"item").SetAttribute(L"v", big.c_str());

  // Writes beyond 64 KiB fail (EFBIG) for this process while the limit holds.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  // Without ignoring SIGXFSZ, passing the limit would kill the process instead of failing the
  // write.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool ok = doc.Base().SaveXml(WPath("cfg.xml"));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(ok);
  EXPECT_EQ(Read("cfg.xml"), old);
  EXPECT_EQ(Entries(), std::vector<std::string>{"cfg.xml"});  // no temporary file left

  // mkstemp fails in a folder that does not exist.
  EXPECT_FALSE(doc.Base().SaveXml(WPath("no/such/folder/cfg.xml")));
  EXPECT_TRUE(doc.Base().SaveXml(WPath("cfg.xml")));  // the same save passes without the limit
  EXPECT_GT(Read("cfg.xml").size(), 64u * 1024);
}

TEST_F(XmlFileTest, InterruptedSavesLeaveNoTemporaryFileBehind) {
  DM::DMXmlDocument doc;
  ASSERT_TRUE(LoadText(doc, "<resources/>"));
  DM::DMXmlNode root = doc.Base().Root(L"resources");
  std::wstring big(4000, L'x');
  // 2000 values of 4000 characters make about 8 MB per save, so each save spends a while writing
  // its temporary file.
  for (int i = 0; i < 2000; ++i) root.InsertChildNode(L"item").SetAttribute(L"v", big.c_str());
  ASSERT_TRUE(doc.Base().SaveXml(WPath("cfg.xml")));
  const std::string saved = Read("cfg.xml");
  auto temps = [this] {
    int n = 0;
    // Counts the entries whose names begin with the twelve characters cfg.xml.tmp., which are
    // leftover temporaries.
    for (const std::string& e : Entries()) n += e.compare(0, 12, "cfg.xml.tmp.") == 0;
    return n;
  };

  // A child saves over and over and is killed as soon as a save has made its
  // temporary file, which it then spends megabytes writing: killed in the
  // middle of that save, unless it was already done with it.
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, m_dir.c_str(), IN_CREATE), 0);
  auto tempMade = [watch] {
    // Only ends a child that never saves; the sanitizer builds on a loaded
    // machine take seconds over one save.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(testsupport::ScaledSeconds(120));
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p = {watch, POLLIN, 0};
      // Waits only for the time left before the deadline; a timeout or a poll error means no
      // temporary appeared.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      ssize_t n = read(watch, buf, sizeof(buf));
      for (ssize_t at = 0; at < n;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(buf + at);
        // An event whose name begins with cfg.xml.tmp. marks a save's temporary file.
        if (e->len > 0 && std::string(e->name).compare(0, 12, "cfg.xml.tmp.") == 0) return true;
        // Events vary in length: each is the fixed header plus len bytes of name.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  };
  bool interrupted = false;
  // A kill that lands between saves leaves no temporary, so up to five children are tried.
  for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 1000; ++i) doc.Base().SaveXml(WPath("cfg.xml"));
      _exit(0);
    }
    const bool made = tempMade();
    // SIGKILL ends the child at once, in the middle of a write and without any cleanup.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(made) << "the saving child made no temporary file";
    interrupted = temps() > 0;
  }
  close(watch);
  ASSERT_TRUE(interrupted);
  // The killed saves never reached the rename, so the record still holds the first save's text.
  EXPECT_EQ(saved, Read("cfg.xml"));  // the record itself is whole

  // A save in progress elsewhere holds its file locked: that one stays, and
  // so does a name that is no temporary file of this path.
  Write("cfg.xml.tmp.Busy01", "being written");
  int busy = open((m_dir + "/cfg.xml.tmp.Busy01").c_str(), O_RDONLY);
  ASSERT_GE(busy, 0);
  // flock locks belong to the open file description, so the save's own open of this file gets a
  // different one, and its non-blocking lock fails while this lock is held.
  ASSERT_EQ(0, flock(busy, LOCK_EX));
  Write("cfg.xml.tmp.notours", "other");
  // This save clears the killed children's temporaries but must keep both of these files.
  ASSERT_TRUE(doc.Base().SaveXml(WPath("cfg.xml")));
  close(busy);
  std::vector<std::string> left = Entries();
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"cfg.xml", "cfg.xml.tmp.Busy01", "cfg.xml.tmp.notours"}), left);
  DM::DMXmlDocHandle::RemoveInterruptedSaves(WPath("cfg.xml"));  // no longer held
  left = Entries();
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"cfg.xml", "cfg.xml.tmp.notours"}), left);
  EXPECT_EQ(saved, Read("cfg.xml"));
}

TEST_F(XmlFileTest, LoadFromFileReadsBackslashPathsAndRefusesBadFiles) {
  Write("good.xml", "<files><file path=\"a\" hashes=\"h\"/></files>");
  Write("bad.xml", "<files><file path=\"a\"");
  DM::DMXmlDocument doc;
  std::wstring back = WPath("good.xml");
  // Swaps the last slash for a backslash, which the load must read as a slash.
  back[back.rfind(L'/')] = L'\\';
  EXPECT_TRUE(doc.Base().LoadFromFile(back));
  EXPECT_TRUE(doc.Base().Root(L"files").FirstChild(L"file").IsValid());
  EXPECT_FALSE(doc.Base().LoadFromFile(WPath("bad.xml")));
  EXPECT_FALSE(doc.Base().LoadFromFile(WPath("missing.xml")));
  EXPECT_FALSE(doc.Base().IsValid());
}

}  // namespace
