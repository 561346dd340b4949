// The remote list's parsing and item folders, the path checks, and the local
// record's file and verification against a remote list fetched from a real
// HTTP server.
#include <gtest/gtest.h>

#include <chrono>
#include <pugixml.hpp>
#include <thread>

#include "ApplicationMain.h"
#include "GlobalManager.h"
#include "ResTestSupport.h"
#include "ResourceLocalConfig.h"
#include "ResourceRemoteConfig.h"
#include "TestDir.h"
#include "poll_until.h"
#include "sanitizer.h"
#include "QmBase/HttpReq.h"
#include "QmBase/PathHelper.h"
#include "QmBase/QmString.h"

using namespace restest;

namespace {

// Convert between narrow and wide text with code page 65001 (UTF-8), for ids, paths and failure
// messages.
std::wstring W(const std::string& s) { return QMBASE::a2w(s, 65001); }
std::string N(const std::wstring& s) { return QMBASE::w2a(s, 65001); }

TEST(RemoteList, ParsesItemsAndAttributes) {
  ResourceRemoteConfig::ItemMap items;
  // Entries outside resources and tags other than item are skipped; the item without an id is
  // stored under an empty key, so three items result.
  ASSERT_TRUE(ResourceRemoteConfig::ParseRemoteConfig(
      L"<root><other/><resources>"
      L"<item id=\"a\" url=\"u1\"/><skip id=\"x\"/>"
      L"<item id=\"a\" url=\"u2\" zip=\"1\" expired=\"1\" md5=\"M\" filename=\"f\" verify_file=\"v\" "
      L"verify_file2=\"v2\"/>"
      L"<item id=\"b\" zip=\"true\" expired=\" 1\" path=\"%appdata%/x/%appdata%/%APPDATA%\"/>"
      L"<item url=\"noid\"/>"
      L"</resources></root>",
      items));
  ASSERT_EQ(3u, items.size());
  const RemoteResItem& a = items[L"a"];
  EXPECT_EQ(L"u2", a.url);  // the last item of an id wins
  // Only zip="1" counts as set: "true" on b is read as false.
  EXPECT_TRUE(a.zip);
  EXPECT_TRUE(a.expired);
  EXPECT_EQ(L"M", a.md5);
  EXPECT_EQ(L"f", a.filename);
  EXPECT_EQ(L"v", a.verify_file);
  EXPECT_EQ(L"v2", a.verify_file2);
  const RemoteResItem& b = items[L"b"];
  EXPECT_FALSE(b.zip);
  // " 1" with a leading space is not read as set.
  EXPECT_FALSE(b.expired);
  std::wstring appdata = PathHelper::GetAppdataPath(L"");
  // Every lowercase %appdata% is replaced with the application data folder; the uppercase form is
  // left as written.
  EXPECT_EQ(appdata + L"/x/" + appdata + L"/%APPDATA%", b.path);
  EXPECT_EQ(L"noid", items[L""].url);
}

TEST(RemoteList, RefusesTextWithoutRootOrResources) {
  const wchar_t* bad[] = {L"", L"not xml", L"<other><resources/></other>", L"<root><item id=\"a\"/></root>"};
  for (const wchar_t* text : bad) {
    ResourceRemoteConfig::ItemMap items;
    items[L"kept"] = RemoteResItem();
    // A failed parse leaves the map as it was: the "kept" entry is still present.
    EXPECT_FALSE(ResourceRemoteConfig::ParseRemoteConfig(text, items)) << N(text);
    EXPECT_EQ(1u, items.count(L"kept"));
  }
  ResourceRemoteConfig::ItemMap items;
  EXPECT_TRUE(ResourceRemoteConfig::ParseRemoteConfig(L"<root><resources/></root>", items));
  // A resources element with no items is valid and gives an empty map.
  EXPECT_TRUE(items.empty());
}

TEST(RemoteList, FullDirJoinsPathAndId) {
  struct Case {
    const wchar_t* path;
    const wchar_t* id;
    const wchar_t* dir;
  } cases[] = {
      {L"/srv/res", L"abc", L"/srv/res/abc"},
      {L"/srv/res/", L"abc", L"/srv/res/abc"},
      {L"C:\\res", L"abc", L"C:/res/abc"},
  };
  for (const auto& c : cases) {
    RemoteResItem item;
    item.path = c.path;
    item.id = c.id;
    // A trailing slash is not doubled, and backslashes become forward slashes.
    EXPECT_EQ(c.dir, item.GetFullDir()) << N(c.path);
  }
}

TEST(PathChecks, KeepOutsideNamesInsideTheirFolder) {
  struct Case {
    const wchar_t* text;
    bool plainName;
    bool insideRel;
  } cases[] = {
      {L"abc", true, true},       {L"sub/file.txt", false, true}, {L"sub\\file.txt", false, true},
      {L"..", false, false},      {L".", false, true},            {L"", false, false},
      {L"../x", false, false},    {L"a/../../x", false, false},   {L"a\\..\\x", false, false},
      {L"/etc/passwd", false, false}, {L"\\abs", false, false},   {L"..name", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.plainName, IsPlainName(c.text)) << N(c.text);
    // The table rejects every path with a ".." part, even "a\\..\\x", which would resolve inside;
    // "..name" is an ordinary name, and "." passes only as a relative path.
    EXPECT_EQ(c.insideRel, IsInsideRelPath(c.text)) << N(c.text);
  }
}

// The local record against one remote list served for the whole suite.
struct VerifyCase {
  const char* id;
  const char* extra;  // attributes of the remote item
  bool expected;
};

const char kPlainData[] = "plain data";
const char kGood[] = "good";

class LocalRecord : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TestDir();
    s_server = new ResServer();
    // The listed digest is upper-cased so "plain" passes only if digests are compared without
    // regard to case.
    std::string upperMd5 = Md5Hex(kPlainData);
    for (auto& c : upperMd5) c = static_cast<char>(toupper(c));
    std::string xml = "<root><resources>"
                      "<item id=\"plain\" md5=\"" + upperMd5 + "\"/>"
                      "<item id=\"plainbad\" md5=\"" + Md5Hex(kPlainData) + "\"/>"
                      "<item id=\"pack\" zip=\"1\"/>"
                      "<item id=\"packgone\" zip=\"1\"/>"
                      "<item id=\"listed\" zip=\"1\" verify_file2=\"files.xml\"/>"
                      "<item id=\"listedbad\" verify_file2=\"files.xml\"/>"
                      "<item id=\"listednohash\" verify_file2=\"files.xml\"/>"
                      "<item id=\"listedescape\" verify_file2=\"files.xml\"/>"
                      "<item id=\"listednone\" verify_file2=\"files.xml\"/>"
                      "<item id=\"oldheld\" expired=\"1\" path=\"" + (*s_dir)("res") + "\"/>"
                      "<item id=\"oldmoved\" expired=\"1\" path=\"" + (*s_dir)("res") + "\"/>"
                      "<item id=\".ssh\" expired=\"1\" path=\"" + (*s_dir)("home") + "\"/>"
                      "</resources></root>";
    s_server->SetList(xml);
    GlobalManager* g = GlobalManager::GetInstance();
    g->InitGlobalManager();
    g->m_strRemoteConfigUrl = W(s_server->Url("/list.xml"));
    g->m_strLocalConfigPath = W((*s_dir)("root/"));
    // The list is fetched from the test server asynchronously, so setup polls until it has loaded,
    // with a longer limit under sanitizers.
    ResourceRemoteConfig::GetInstance()->Request();
    testsupport::PollUntil([] { return ResourceRemoteConfig::GetInstance()->IsLoaded(); }, testsupport::ScaledMs(10000));
  }
  static void TearDownTestSuite() {
    // HTTP requests are stopped before the server and the folder they use are deleted.
    StopHttpReq(true);
    delete s_server;
    delete s_dir;
  }
  // Every test here reads the fetched list, so each fails at once if it never loaded.
  void SetUp() override { ASSERT_TRUE(ResourceRemoteConfig::GetInstance()->IsLoaded()); }

  // The record file sits in the local config folder set during setup.
  static std::string CfgPath() { return (*s_dir)("root/ResourceCfg.xml"); }
  // Creates the item's folder and its sub folder and returns the path with a trailing slash; a
  // repeated call creates nothing new and gives the same path.
  static std::string ResFolder(const std::string& id) {
    std::string dir = (*s_dir)("res/" + id + "/");
    (void)system(("mkdir -p '" + dir + "sub'").c_str());
    return dir;
  }

  static TestDir* s_dir;
  static ResServer* s_server;
};
TestDir* LocalRecord::s_dir = nullptr;
ResServer* LocalRecord::s_server = nullptr;

TEST_F(LocalRecord, SavesInIdOrderAndLoadsWithLaterDuplicatesWinning) {
  ResourceLocalConfig* cfg = ResourceLocalConfig::GetInstance();
  // These calls go to a process-wide record, so entries added here can still be present in later
  // tests.
  ASSERT_TRUE(cfg->AddDownloadedRes(L"zeta", L"/d/z/", L"z.bin", L""));
  ASSERT_TRUE(cfg->AddDownloadedRes(L"alpha", L"/d/a/", L"", L"list.xml"));
  // Adding a recorded id again replaces only its folder.
  ASSERT_TRUE(cfg->AddDownloadedRes(L"zeta", L"/d/z2/", L"other", L"other"));
  ASSERT_TRUE(cfg->Save());

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(CfgPath().c_str()));
  std::vector<std::string> ids;
  for (auto item : doc.child("resources").children("item")) {
    ids.push_back(item.attribute("id").value());
    std::vector<std::string> names;
    for (auto attr : item.attributes()) names.push_back(attr.name());
    // Each saved item carries exactly these four attributes in this order, even when their values
    // are empty.
    EXPECT_EQ((std::vector<std::string>{"id", "dir", "verify_file", "verify_file2"}), names);
  }
  // alpha was added after zeta but is saved first, because items are written in id order.
  EXPECT_EQ((std::vector<std::string>{"alpha", "zeta"}), ids);
  auto zeta = doc.child("resources").find_child_by_attribute("item", "id", "zeta");
  EXPECT_STREQ("/d/z2/", zeta.attribute("dir").value());
  // The second add changed only the folder; z.bin from the first add remains.
  EXPECT_STREQ("z.bin", zeta.attribute("verify_file").value());

  // A file with one id twice: the later values win and the id is saved once.
  // What an interrupted save left beside it goes at load.
  WriteFile(CfgPath(),
            "<?xml version=\"1.0\"?><resources><item id=\"dup\" dir=\"/first/\"/>"
            "<item id=\"dup\" dir=\"/second/\" verify_file=\"v\"/></resources>");
  WriteFile(CfgPath() + ".tmp.Ab12Cd", "<?xml version=\"1.0\"?><reso");
  ASSERT_TRUE(cfg->Load());
  // Load removes the leftover temporary file from an interrupted save.
  EXPECT_FALSE(Exists(CfgPath() + ".tmp.Ab12Cd"));
  ASSERT_TRUE(cfg->Save());
  ASSERT_TRUE(doc.load_file(CfgPath().c_str()));
  int dups = 0;
  for (auto item : doc.child("resources").children("item")) {
    if (std::string(item.attribute("id").value()) != "dup") continue;
    ++dups;
    EXPECT_STREQ("/second/", item.attribute("dir").value());
    EXPECT_STREQ("v", item.attribute("verify_file").value());
  }
  EXPECT_EQ(1, dups);
}

TEST_F(LocalRecord, VerifiesByListMarkerOrDigestAndDropsWhatFails) {
  // Both listed files hold the "good" data written below, so only the hashes in each case's list
  // decide the result.
  std::string list = "<files><file path=\"a.txt\" hashes=\"" + Md5Hex(kGood) + "\"/>"
                     "<file path=\"sub/b.txt\" hashes=\"" + Md5Hex(kGood) + "\"/></files>";
  struct Case {
    const char* id;
    const char* verifyFile;
    std::string listText;  // files.xml in the folder when not empty
    bool expected;
  } cases[] = {
      {"plain", "p.bin", "", true},        // digest differs from the list's only in case
      {"plainbad", "p.bin", "", false},    // the installed file was changed
      {"pack", "marker", "", true},        // marker present
      {"packgone", "marker", "", false},   // marker missing
      {"listed", "", list, true},
      {"listedbad", "", "<files><file path=\"a.txt\" hashes=\"" + Md5Hex(kGood) +
                            "\"/><file path=\"sub/b.txt\" hashes=\"" + Md5Hex("other") + "\"/></files>",
       false},
      {"listednohash", "", "<files><file path=\"a.txt\"/><file path=\"sub/b.txt\" hashes=\"\"/></files>", false},
      {"listedescape", "", "<files><file path=\"../plain/p.bin\" hashes=\"" + Md5Hex(kPlainData) + "\"/></files>",
       false},
      {"listednone", "", "", false},       // the verify list is missing
  };
  ResourceLocalConfig* cfg = ResourceLocalConfig::GetInstance();
  // Each folder gets p.bin, a.txt and sub/b.txt; files.xml is written and recorded only when the
  // case has list text.
  for (const auto& c : cases) {
    std::string dir = ResFolder(c.id);
    WriteFile(dir + "p.bin", std::string(c.id) == "plainbad" ? "changed" : kPlainData);
    if (std::string(c.id) == "pack") WriteFile(dir + "marker", "");
    WriteFile(dir + "a.txt", kGood);
    WriteFile(dir + "sub/b.txt", kGood);
    // "listednone" has no list text, so its record names no verify list even though the remote
    // item asks for files.xml.
    if (!c.listText.empty()) WriteFile(dir + "files.xml", c.listText);
    cfg->AddDownloadedRes(W(c.id), W(dir), W(c.verifyFile), c.listText.empty() ? L"" : L"files.xml");
  }
  ASSERT_TRUE(cfg->Save());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::wstring dir;
    // The remote item chooses the check: a digest of the verify file for md5, the marker's
    // presence for zip, or every entry of the verify list with matching hashes.
    EXPECT_EQ(c.expected, cfg->IsResDownloaded(W(c.id), dir));
    // On success the recorded folder comes back; on failure the out value is empty.
    EXPECT_EQ(c.expected ? ResFolder(c.id) : "", N(dir));
  }
  // What failed left the record and its file; what verified stayed.
  pugi::xml_document doc;
  // Nothing was saved after the checks, so the absence of failed items shows IsResDownloaded wrote
  // the file itself.
  ASSERT_TRUE(doc.load_file(CfgPath().c_str()));
  for (const auto& c : cases) {
    bool present = doc.child("resources").find_child_by_attribute("item", "id", c.id);
    EXPECT_EQ(c.expected, present) << c.id;
  }
  // The marker of an archive goes: the next question drops the entry.
  std::wstring dir;
  ASSERT_EQ(0, unlink((ResFolder("pack") + "marker").c_str()));
  // The same entry that verified before is now dropped because its marker is gone.
  EXPECT_FALSE(cfg->IsResDownloaded(L"pack", dir));
}

TEST_F(LocalRecord, ExpiredResourcesAreRemovedOnlyWhereTheRecordHasThem) {
  std::string held = ResFolder("oldheld"), moved = ResFolder("oldmoved");
  std::string movedTo = (*s_dir)("elsewhere/oldmoved/"), ssh = (*s_dir)("home/.ssh/");
  // Both the recorded other folder of oldmoved and the unrecorded .ssh folder are created with
  // files in them.
  ASSERT_EQ(0, system(("mkdir -p '" + movedTo + "' '" + ssh + "'").c_str()));
  WriteFile(held + "a.txt", "a");
  WriteFile(held + "sub/b.txt", "b");
  WriteFile(moved + "keep.txt", "listed folder, recorded elsewhere");
  WriteFile(movedTo + "keep.txt", "recorded folder, not listed");
  WriteFile(ssh + "id_rsa", "not installed by the downloader");
  ResourceLocalConfig* cfg = ResourceLocalConfig::GetInstance();
  cfg->AddDownloadedRes(L"oldheld", W(held), L"a.txt", L"");
  cfg->AddDownloadedRes(L"oldmoved", W(movedTo), L"keep.txt", L"");

  // Deletion needs the recorded folder to equal the listed path joined with the id: only oldheld
  // meets this, while oldmoved's record points elsewhere and .ssh has no record.
  EXPECT_TRUE(ApplicationMain::DeleteExpiredRes());
  EXPECT_FALSE(Exists(held + "a.txt"));
  EXPECT_FALSE(Exists(held + "sub/b.txt"));
  // Files are removed but the folders stay.
  EXPECT_TRUE(Exists(held + "sub"));  // folders stay
  EXPECT_EQ("listed folder, recorded elsewhere", ReadFile(moved + "keep.txt"));
  EXPECT_EQ("recorded folder, not listed", ReadFile(movedTo + "keep.txt"));
  EXPECT_EQ("not installed by the downloader", ReadFile(ssh + "id_rsa"));
}

}  // namespace
