// The downloader end to end: the real VxDownLoader process, real clients
// (vxdl_client) over the IPC library and an HTTP server on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <pugixml.hpp>
#include <sstream>
#include <thread>

#include "ResTestSupport.h"
#include "TestDir.h"
#include "poll_until.h"
#include "runtime_folder.h"
#include "sanitizer.h"
#include "second_user.h"

using namespace restest;

namespace {

// Ends a stuck wait; the sanitizer builds on a loaded machine are slow.
const int kWaitMs = testsupport::ScaledMs(30000);
// A client gives up after this; only a stuck test gets that far.
const int kClientTimeoutMs = testsupport::ScaledMs(60000);
// The idle limit of a downloader that a held download keeps up (see
// StartServing): it only has to outlast its start-up until that download
// starts, and it is what the end of the test waits for.
const int kHeldIdleMs = testsupport::ScaledMs(5000);
// The resource whose download the test's HTTP server holds open.
const char kKeepAlive[] = "keepalive";

struct Msg {
  int message_id = 0;
  Json::Value content;
};

struct ClientRun {
  int rc = -1;
  std::string out;  // what it printed
  std::vector<Msg> msgs;
  // The download notification for `id` (a null value when none came).
  Json::Value Notify(const std::string& id) const {
    for (const auto& m : msgs)
      if (m.message_id == 0x20001 && m.content["id"].asString() == id) return m.content;
    return Json::Value();
  }
  int CountNotify(const std::string& id) const {
    int n = 0;
    for (const auto& m : msgs)
      if (m.message_id == 0x20001 && m.content["id"].asString() == id) ++n;
    return n;
  }
};

Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  Json::parseFromStream(builder, in, &value, &errors);
  return value;
}

struct Res {
  std::string id;
  std::string file;  // served as /f/<file> (or /slow/<file>)
  std::string data;
  bool zip = false;
  std::string md5;  // empty: the digest of data
  std::string extra;  // further attributes, written as they stand
  bool slow = false;
};

class DownloaderE2E : public ::testing::Test {
 protected:
  // The held download is answered, and every downloader still running ends
  // by the idle rule, cleanly (a sanitizer report would change its exit
  // code).
  void TearDown() override {
    m_server.ReleaseHeld();
    for (auto& c : m_children) {
      if (c.pid <= 0) continue;
      int rc = WaitExit(c, kWaitMs);
      EXPECT_EQ(0, rc) << ReadFile(c.errPath).substr(0, 4000);
    }
  }

  std::string ResDir() const { return m_dir("res"); }
  std::string LocalRoot() const { return m_dir("local/downloader/"); }

  // Serves a list of these items, and the held keep-alive resource.
  void SetList(const std::string& items, int delayMs = 0) {
    const std::string keepAlive = "held until the test ends";
    m_server.SetFile("keepalive.bin", keepAlive);
    m_server.SetList("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><resources>\n" + items + "<item id=\"" +
                         kKeepAlive + "\" path=\"" + ResDir() + "\" url=\"" + m_server.Url("/hold/keepalive.bin") +
                         "\" md5=\"" + Md5Hex(keepAlive) + "\" filename=\"keepalive.bin\"/>\n</resources></root>\n",
                     delayMs);
  }

  // Serves the resources and a list that names them.
  void Publish(const std::vector<Res>& items, int delayMs = 0) {
    std::string xml;
    for (const auto& r : items) {
      m_server.SetFile(r.file, r.data);
      xml += "<item id=\"" + r.id + "\" path=\"" + ResDir() + "\" url=\"" +
             m_server.Url((r.slow ? "/slow/" : "/f/") + r.file) + "\" md5=\"" +
             (r.md5.empty() ? Md5Hex(r.data) : r.md5) + "\" filename=\"" + r.file + "\" zip=\"" +
             (r.zip ? "1" : "0") + "\" " + r.extra + "/>\n";
    }
    SetList(xml, delayMs);
  }

  Child& StartDownloader(int maxIdleMs, const std::vector<std::string>& extra = {},
                         const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {VXDL_PROGRAM, "--remote=" + Base64(m_server.Url("/list.xml")),
                                     "--local=" + Base64(m_dir("local")), "--maxidle=" + std::to_string(maxIdleMs)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<std::string> fullEnv = {"XDG_DATA_HOME=" + m_dir("appdata")};
    fullEnv.insert(fullEnv.end(), env.begin(), env.end());
    int n = static_cast<int>(m_children.size());
    m_children.push_back(Spawn(argv, fullEnv, m_dir("dl" + std::to_string(n) + ".out"),
                               m_dir("dl" + std::to_string(n) + ".err")));
    return m_children.back();
  }

  // A downloader that stays up until the test ends: the idle rule counts
  // only downloads, and the test's server holds the one of the keep-alive
  // resource open until TearDown. Clients that start no download, and a
  // machine so loaded that they take seconds, cannot outlast it.
  Child& StartServing(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {std::string("--id=") + kKeepAlive};
    args.insert(args.end(), extra.begin(), extra.end());
    m_holding = true;
    // The held transfer sends nothing: no low-speed time-out may end it.
    return StartDownloader(kHeldIdleMs, args, {"QMBASE_HTTP_LOW_SPEED_TIME=86400"});
  }

  // Waits until the downloader serves clients (and, when it was started with
  // StartServing, holds the keep-alive download).
  bool WaitServerUp() {
    if (m_holding && !m_server.WaitHeld(1, kWaitMs)) {
      ADD_FAILURE() << "the downloader never started the download that keeps it up";
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (RunClient({}).rc == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // The folders left in the downloader's temporary folder, but for the one
  // of the held download.
  std::vector<std::string> TempLeft() const {
    std::vector<std::string> left = m_dir.List("local/downloader/tmp");
    left.erase(std::remove(left.begin(), left.end(), kKeepAlive), left.end());
    return left;
  }

  Child StartClient(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VXDL_CLIENT, "--timeout=" + std::to_string(kClientTimeoutMs)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string name = m_dir("client" + std::to_string(m_clients++));
    return Spawn(argv, {}, name + ".out", name + ".err");
  }

  ClientRun Finish(Child& child) {
    ClientRun run;
    run.rc = WaitExit(child, kClientTimeoutMs + kWaitMs);
    run.out = ReadFile(child.outPath);
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.compare(0, 5, "RECV ") != 0) continue;
      Json::Value envelope = ParseJson(line.substr(5));
      Msg m;
      m.message_id = envelope["message_id"].asInt();
      m.content = ParseJson(envelope["content"].asString());
      run.msgs.push_back(m);
    }
    return run;
  }

  ClientRun RunClient(const std::vector<std::string>& args) {
    Child c = StartClient(args);
    return Finish(c);
  }

  // The ids recorded in ResourceCfg.xml with their folders.
  std::map<std::string, std::string> Recorded() {
    std::map<std::string, std::string> out;
    pugi::xml_document doc;
    if (!doc.load_file((LocalRoot() + "ResourceCfg.xml").c_str())) return out;
    for (auto item : doc.child("resources").children("item"))
      out[item.attribute("id").value()] = item.attribute("dir").value();
    return out;
  }

  TestDir m_dir;
  ResServer m_server;
  std::deque<Child> m_children;  // references to its elements stay valid
  int m_clients = 0;
  bool m_holding = false;
};

TEST_F(DownloaderE2E, AnswersAtOnceFromListAndRecord) {
  // "ready" is installed and verifies; its file is never fetched.
  std::string data = "installed bytes";
  Publish({{"ready", "r.bin", data, false, "", "verify_file=\"r.bin\""},
           {"gone", "g.bin", "x", false, "", "expired=\"1\""}});
  std::string readyDir = ResDir() + "/ready/";
  ASSERT_EQ(0, system(("mkdir -p '" + readyDir + "' '" + LocalRoot() + "'").c_str()));
  WriteFile(readyDir + "r.bin", data);
  WriteFile(LocalRoot() + "ResourceCfg.xml",
            "<?xml version=\"1.0\"?><resources><item id=\"ready\" dir=\"" + readyDir +
                "\" verify_file=\"r.bin\" verify_file2=\"\"/></resources>");
  StartServing();
  ASSERT_TRUE(WaitServerUp());

  ClientRun run = RunClient({"--progress=0", "nope", "gone", "ready"});
  ASSERT_EQ(0, run.rc);
  Json::Value nope = run.Notify("nope"), gone = run.Notify("gone"), ready = run.Notify("ready");
  EXPECT_EQ(0, nope["status"].asInt());
  EXPECT_EQ("资源不存在", nope["error"].asString());
  EXPECT_FALSE(nope.isMember("ecode"));
  EXPECT_EQ(0, gone["status"].asInt());
  EXPECT_EQ("资源过期了", gone["error"].asString());
  EXPECT_EQ(2, ready["status"].asInt());
  EXPECT_EQ(readyDir, ready["dir"].asString());
  EXPECT_EQ(0, m_server.FileRequests("r.bin"));

  int progress = 0;
  for (const auto& m : run.msgs) {
    if (m.message_id != 0x20002) continue;
    ++progress;
    EXPECT_EQ("0", m.content["finished"].asString());
    EXPECT_EQ("0", m.content["total"].asString());
    EXPECT_EQ(0, m.content["status"].asInt());
  }
  EXPECT_EQ(3, progress);
}

TEST_F(DownloaderE2E, ReadsEnvelopesUpToNulAndIgnoresMalformedOnes) {
  Publish({});
  StartServing();
  ASSERT_TRUE(WaitServerUp());
  ClientRun run = RunClient({
      "--raw={not json",
      "--raw={\"message_id\":65537,\"content\":\"{\\\"id\\\":5}\"}",      // id is a number
      "--raw={\"message_id\":65537}",                                       // no content
      "--raw={\"message_id\":65538,\"content\":\"[1]\"}",                   // content not an object
      "--raw={\"message_id\":99,\"content\":\"{\\\"id\\\":\\\"other\\\"}\"}",  // unknown message
      "--raw-nul={\"message_id\":65537,\"content\":\"{\\\"id\\\":\\\"withnul\\\"}\"}",
      "last"});
  ASSERT_EQ(0, run.rc);
  // Only the NUL-terminated request and the last one are answered.
  ASSERT_EQ(2u, run.msgs.size());
  EXPECT_EQ("withnul", run.msgs[0].content["id"].asString());
  EXPECT_EQ("资源不存在", run.msgs[0].content["error"].asString());
  EXPECT_EQ("last", run.msgs[1].content["id"].asString());
}

TEST_F(DownloaderE2E, DeeplyNestedEnvelopesAreMalformedAndServingGoesOn) {
  Publish({});
  // The sanitizer builds on a loaded machine take seconds over these
  // messages, which start no download: the held one keeps it up.
  StartServing();
  ASSERT_TRUE(WaitServerUp());
  // Closed up to 1001 levels; deeper ones stay open (one word of the command
  // line holds at most 128 KiB), which the reader meets only past its limit.
  auto nest = [](const std::string& open, const std::string& close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth && depth <= 1001; ++i) text += close;
    return text;
  };
  auto request = [](const std::string& content) {
    return "{\"message_id\":65537,\"content\":\"" + content + "\"}";
  };
  std::vector<std::string> args;
  for (int depth : {1001, 100000}) {
    args.push_back("--raw=" + nest("[", "]", depth));                                    // the envelope
    args.push_back("--raw={\"message_id\":65537,\"content\":" + nest("[", "]", depth) + "}");
    args.push_back("--raw=" + request(nest("[", "]", depth)));                           // inside "content"
  }
  for (int depth : {1001, 15000}) {
    args.push_back("--raw=" + nest("{\"a\":", "}", depth));
    args.push_back("--raw=" + request(nest("{\\\"a\\\":", "}", depth)));
  }
  args.push_back("last");
  ClientRun run = RunClient(args);
  ASSERT_EQ(0, run.rc);
  // Only the normal request is answered; the downloader ends cleanly (TearDown).
  ASSERT_EQ(1u, run.msgs.size());
  EXPECT_EQ("last", run.msgs[0].content["id"].asString());
  EXPECT_EQ("资源不存在", run.msgs[0].content["error"].asString());
}

TEST_F(DownloaderE2E, DownloadsPlainFileAndArchiveThenAnswersFromRecord) {
  std::string plain = "plain resource body";
  std::string pack = Make7z({{"marker.txt", "m"}, {"sub/x.txt", "inner"}});
  ASSERT_FALSE(pack.empty());
  Publish({{"plain", "p.bin", plain, false, "", "verify_file=\"p.bin\""},
           {"pack", "pack.7z", pack, true, "", "verify_file=\"marker.txt\""}});
  StartServing();
  ASSERT_TRUE(WaitServerUp());

  ClientRun run = RunClient({"plain", "pack"});
  ASSERT_EQ(0, run.rc);
  EXPECT_EQ(2, run.Notify("plain")["status"].asInt());
  EXPECT_EQ(ResDir() + "/plain/", run.Notify("plain")["dir"].asString());
  EXPECT_EQ(2, run.Notify("pack")["status"].asInt());
  EXPECT_EQ(ResDir() + "/pack/", run.Notify("pack")["dir"].asString());
  EXPECT_EQ(plain, ReadFile(ResDir() + "/plain/p.bin"));
  EXPECT_EQ("inner", ReadFile(ResDir() + "/pack/sub/x.txt"));
  EXPECT_EQ(std::vector<std::string>{}, TempLeft());

  auto recorded = Recorded();
  EXPECT_EQ(ResDir() + "/plain/", recorded["plain"]);
  EXPECT_EQ(ResDir() + "/pack/", recorded["pack"]);

  // Asked again: answered from the record, nothing fetched again.
  ClientRun again = RunClient({"plain", "pack"});
  ASSERT_EQ(0, again.rc);
  EXPECT_EQ(2, again.Notify("plain")["status"].asInt());
  EXPECT_EQ(2, again.Notify("pack")["status"].asInt());
  EXPECT_EQ(1, m_server.FileRequests("p.bin"));
  EXPECT_EQ(1, m_server.FileRequests("pack.7z"));
}

TEST_F(DownloaderE2E, FailuresReachTheClientWithTextAndCode) {
  std::string garbage = "this is not a 7z archive";
  // An archive that fails half-way, after its first entries were written,
  // into a folder that already holds a file.
  std::mt19937 random(7);
  std::string noise;
  for (int i = 0; i < 200000; ++i) noise += static_cast<char>(random());
  std::string half = Make7z({{"first.txt", "first"}, {"sub/noise.bin", noise}, {"last.txt", "last"}});
  for (size_t i = half.size() * 3 / 4; i < half.size() * 3 / 4 + 64; ++i) half[i] = static_cast<char>(~half[i]);
  ASSERT_EQ(0, system(("mkdir -p '" + ResDir() + "/half'").c_str()));
  WriteFile(ResDir() + "/half/old.txt", "there before");
  Publish({{"badmd5", "b.bin", "body", false, "0123456789abcdef0123456789abcdef", ""},
           {"broken", "broken.7z", garbage, true, "", "verify_file=\"m\""},
           {"half", "half.7z", half, true, "", "verify_file=\"first.txt\""},
           {"../escape", "e.bin", "e", false, "", ""},
           {"badname", "../evil.bin", "e", false, "", ""}});
  StartServing();
  ASSERT_TRUE(WaitServerUp());

  struct Case {
    const char* id;
    const char* error;
    const char* ecode;
  } cases[] = {
      {"badmd5", "MD5校验失败", "0"},
      {"broken", "解压失败", "0"},
      {"half", "解压失败", "0"},
      {"../escape", "参数错误", "-3"},
      {"badname", "参数错误", "-3"},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) ids.push_back(c.id);
  ClientRun run = RunClient(ids);
  ASSERT_EQ(0, run.rc);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Json::Value n = run.Notify(c.id);
    EXPECT_EQ(0, n["status"].asInt());
    EXPECT_EQ(c.error, n["error"].asString());
    EXPECT_EQ(c.ecode, n["ecode"].asString());
  }
  EXPECT_TRUE(Recorded().empty());
  EXPECT_TRUE(Exists(LocalRoot() + "tmp/badmd5/b.bin"));   // kept after an MD5 mismatch
  EXPECT_FALSE(Exists(LocalRoot() + "tmp/broken"));        // removed after a failed unpack
  EXPECT_FALSE(Exists(ResDir() + "/broken"));              // empty folder removed
  EXPECT_EQ("there before", ReadFile(ResDir() + "/half/old.txt"));
  EXPECT_FALSE(Exists(ResDir() + "/half/first.txt"));      // what the unpack wrote is gone
  EXPECT_FALSE(Exists(ResDir() + "/half/sub"));
  EXPECT_FALSE(Exists(m_dir("evil.bin")));
  EXPECT_FALSE(Exists(LocalRoot() + "evil.bin"));
}

TEST_F(DownloaderE2E, ResourcesWithOneFileNameDownloadSideBySide) {
  // Left by earlier runs in the old and the new layout: gone at start-up.
  ASSERT_EQ(0, system(("mkdir -p '" + LocalRoot() + "tmp/old/empty' '" + LocalRoot() + "tmp/none'").c_str()));
  WriteFile(LocalRoot() + "tmp/same.bin", "stale");
  WriteFile(LocalRoot() + "tmp/old/same.bin", "stale");
  // Served slowly under two URL names, both saved as "same.bin": the two
  // downloads run at the same time.
  std::string one(6000, '1'), two(5000, '2');
  std::string xml;
  for (const auto& r : {std::make_pair(std::string("one"), one), std::make_pair(std::string("two"), two)}) {
    m_server.SetFile(r.first + ".bin", r.second);
    xml += "<item id=\"" + r.first + "\" path=\"" + ResDir() + "\" url=\"" + m_server.Url("/slow/" + r.first + ".bin") +
           "\" md5=\"" + Md5Hex(r.second) + "\" filename=\"same.bin\" verify_file=\"same.bin\"/>";
  }
  SetList(xml);
  StartServing();
  ASSERT_TRUE(WaitServerUp());
  EXPECT_EQ(std::vector<std::string>{}, TempLeft());

  ClientRun run = RunClient({"one", "two"});
  ASSERT_EQ(0, run.rc);
  EXPECT_EQ(2, run.Notify("one")["status"].asInt()) << run.Notify("one").toStyledString();
  EXPECT_EQ(2, run.Notify("two")["status"].asInt()) << run.Notify("two").toStyledString();
  EXPECT_EQ(one, ReadFile(ResDir() + "/one/same.bin"));
  EXPECT_EQ(two, ReadFile(ResDir() + "/two/same.bin"));
  EXPECT_EQ(std::vector<std::string>{}, TempLeft());
}

TEST_F(DownloaderE2E, MissingFileReportsTheServiceCode) {
  // The item names a file the server does not serve.
  SetList("<item id=\"missing\" path=\"" + ResDir() + "\" url=\"" + m_server.Url("/f/none.bin") +
          "\" md5=\"x\" filename=\"none.bin\"/>");
  StartServing();
  ASSERT_TRUE(WaitServerUp());
  ClientRun run = RunClient({"missing"});
  ASSERT_EQ(0, run.rc);
  Json::Value n = run.Notify("missing");
  EXPECT_EQ(0, n["status"].asInt());
  EXPECT_EQ("未知错误:404", n["error"].asString());
  EXPECT_EQ("404", n["ecode"].asString());
}

TEST_F(DownloaderE2E, RequestsBeforeTheListArrivesAreReplayed) {
  Publish({{"plain", "p.bin", "late list", false, "", "verify_file=\"p.bin\""}}, 2000);
  StartServing();
  ASSERT_TRUE(WaitServerUp());
  ClientRun run = RunClient({"plain", "nope"});
  ASSERT_EQ(0, run.rc);
  EXPECT_EQ(2, run.Notify("plain")["status"].asInt());
  EXPECT_EQ("资源不存在", run.Notify("nope")["error"].asString());
  EXPECT_EQ(1, m_server.ListRequests());
}

TEST_F(DownloaderE2E, AListUrlTheServiceRefusesIsAFailedFetch) {
  for (const std::string url : {"ftp://127.0.0.1/list.xml", "127.0.0.1/list.xml"}) {
    SCOPED_TRACE(url);
    Publish({{"plain", "p.bin", "never fetched", false, "", "verify_file=\"p.bin\""}});
    // The list never comes, so nothing holds the downloader up: its idle
    // limit only has to outlast the start of a client.
    Child& dl = StartDownloader(testsupport::ScaledMs(4000), {"--remote=" + Base64(url), "--id=plain"});
    ClientRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while ((run = RunClient({"plain"})).rc == 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // As after any failed fetch, the parked requests stay unanswered: the
    // downloader ends by the idle rule, and the waiting client learns that.
    EXPECT_EQ(4, run.rc) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("CHANNEL ERROR " + std::to_string(dl.pid + 10000))) << run.out;
    EXPECT_TRUE(run.msgs.empty());
    EXPECT_EQ(0, WaitExit(dl, kWaitMs));
    EXPECT_NE(std::string::npos, ReadFile(dl.errPath).find("VXDL: 请求远程配置失败"));
    auto logs = m_dir.List("local/downloader/log");
    ASSERT_FALSE(logs.empty());
    EXPECT_NE(std::string::npos, ReadFile(LocalRoot() + "log/" + logs.back()).find("[Error] : 请求远程配置失败"));
    EXPECT_EQ(0, m_server.ListRequests());
    ASSERT_EQ(0, system(("rm -rf '" + LocalRoot() + "log'").c_str()));
  }
}

TEST_F(DownloaderE2E, TwoClientsShareOneDownloadAndProgressIsReported) {
  std::string data(4000, 'z');
  Publish({{"slow", "slow.bin", data, false, "", "verify_file=\"slow.bin\"", true}});
  StartServing();
  ASSERT_TRUE(WaitServerUp());
  // An unlisted id is answered once the list is there: the download below
  // then starts at once and is still running when the progress is asked.
  ASSERT_EQ(0, RunClient({"probe"}).rc);
  Child first = StartClient({"--progress=800", "slow"});
  // The second client comes once the first one's request has started the
  // download.
  ASSERT_TRUE(testsupport::PollUntil([&] { return m_server.FileRequests("slow.bin") > 0; }, kWaitMs));
  Child second = StartClient({"slow", "slow"});
  ClientRun a = Finish(first), b = Finish(second);
  ASSERT_EQ(0, a.rc);
  ASSERT_EQ(0, b.rc);
  EXPECT_EQ(1, a.CountNotify("slow"));
  EXPECT_EQ(1, b.CountNotify("slow"));
  EXPECT_EQ(2, a.Notify("slow")["status"].asInt());
  EXPECT_EQ(2, b.Notify("slow")["status"].asInt());
  EXPECT_EQ(1, m_server.FileRequests("slow.bin"));

  bool sawProgress = false;
  for (const auto& m : a.msgs) {
    if (m.message_id != 0x20002) continue;
    sawProgress = true;
    EXPECT_EQ(1, m.content["status"].asInt());
    EXPECT_EQ(std::to_string(data.size()), m.content["total"].asString());
    long long finished = std::stoll(m.content["finished"].asString());
    EXPECT_GE(finished, 0);
    EXPECT_LE(finished, static_cast<long long>(data.size()));
  }
  EXPECT_TRUE(sawProgress);
}

TEST_F(DownloaderE2E, SecondInstanceHandsOverAndTheFirstEndsWhenIdle) {
  Publish({{"plain", "p.bin", "handed over", false, "", "verify_file=\"p.bin\""}});
  Child& first = StartServing();
  ASSERT_TRUE(WaitServerUp());
  Child& second = StartDownloader(60000, {"--id=plain", "--ID=nope"});
  EXPECT_EQ(0, WaitExit(second, kWaitMs));
  // The running instance downloads the handed-over id.
  testsupport::PollUntil([&] { return Exists(ResDir() + "/plain/p.bin"); }, kWaitMs);
  EXPECT_EQ("handed over", ReadFile(ResDir() + "/plain/p.bin"));
  // Once its last download is done, it ends by the idle rule.
  m_server.ReleaseHeld();
  EXPECT_EQ(0, WaitExit(first, kWaitMs));
  EXPECT_EQ(ResDir() + "/plain/", Recorded()["plain"]);
}

// A raw socket address for |path|: a file, or abstract when it starts with NUL.
socklen_t Address(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.data(), std::min(path.size(), sizeof(addr->sun_path) - 1));
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() +
                                (path[0] ? 1 : 0));
}

// The other user's side, in a forked child (system calls only, the test
// process has threads). First it tries to take the downloader's mutex and
// pipe, in the victim's runtime folder and at the abstract names that
// used to serve them, and holds what it gets; then, until |stop| closes, it
// reads the socket files listed in /proc/net/unix and connects to each one in
// the victim's folder. Writes to |report|: names of the victim's folder it
// took, connects tried, connects that succeeded.
[[noreturn]] void Squat(const testsupport::SecondUser& user, const std::string& folder,
                        uid_t victim, int ready, int stop, int report) {
  alarm(testsupport::ScaledSeconds(60));
  if (!testsupport::BecomeSecondUser(user)) _exit(3);
  int taken = 0;
  for (const char* lock : {"/mutex.VX_DOWNLOADER_SERVER", "/pipelock.chrome.VX_DOWNLOADER_SERVER"})
    if (open((folder + lock).c_str(), O_RDWR | O_CREAT, 0600) >= 0) ++taken;
  const std::string uid = std::to_string(victim);
  for (const std::string& path :
       {folder + "/pipe.chrome.VX_DOWNLOADER_SERVER", std::string(1, '\0') + uid + "/mutex/VX_DOWNLOADER_SERVER",
        std::string(1, '\0') + uid + "/\\\\.\\pipe\\chrome.VX_DOWNLOADER_SERVER"}) {
    sockaddr_un addr;
    socklen_t len = Address(path, &addr);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd, 4) == 0 &&
        path[0] == '/')
      ++taken;
  }
  (void)!write(ready, "r", 1);
  int tried = 0, reached = 0;
  static char table[1 << 20];
  const std::string prefix = folder + "/pipe.";
  pollfd done = {stop, POLLIN, 0};
  while (poll(&done, 1, 10) == 0) {
    // The kernel hands out this table about a page per read: read to its end.
    int fd = open("/proc/net/unix", O_RDONLY);
    if (fd < 0) continue;
    size_t n = 0;
    for (ssize_t got; n < sizeof(table) - 1 &&
                      (got = read(fd, table + n, sizeof(table) - 1 - n)) > 0;)
      n += static_cast<size_t>(got);
    close(fd);
    if (n == 0) continue;
    table[n] = '\0';
    for (char* line = table; line && *line;) {
      char* end = strchr(line, '\n');
      if (end) *end = '\0';
      if (char* at = strstr(line, prefix.c_str())) {
        sockaddr_un addr;
        socklen_t len = Address(at, &addr);
        int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ++tried;
        if (connect(c, reinterpret_cast<sockaddr*>(&addr), len) == 0) ++reached;
        close(c);
      }
      line = end ? end + 1 : nullptr;
    }
  }
  int out[3] = {taken, tried, reached};
  (void)!write(report, out, sizeof(out));
  _exit(0);
}

// Another local user can neither take the downloader's names before it nor
// reach its channels while it serves.
TEST_F(DownloaderE2E, AnotherUserCanTakeNoNameAndReachNoChannel) {
  testsupport::SecondUser other;
  std::string why;
  if (!testsupport::GetSecondUser(&other, &why)) GTEST_SKIP() << why;
  Publish({});
  int ready[2], stop[2], report[2];
  ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
  ASSERT_EQ(0, pipe2(stop, O_CLOEXEC));
  ASSERT_EQ(0, pipe2(report, O_CLOEXEC));
  const std::string folder = testsupport::RuntimeDir();
  const uid_t victim = geteuid();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ready[0]);
    close(stop[1]);
    close(report[0]);
    Squat(other, folder, victim, ready[1], stop[0], report[1]);
  }
  close(ready[1]);
  close(stop[0]);
  close(report[1]);
  char r = 0;
  ASSERT_EQ(1, read(ready[0], &r, 1));

  // Client traffic is no activity: the held download keeps it up while the
  // clients, slow under the sanitizers, come and go.
  StartServing();
  ASSERT_TRUE(WaitServerUp());
  int connected = 0;
  for (int i = 0; i < 10; ++i) connected += RunClient({}).rc == 0;
  EXPECT_EQ(10, connected);
  ClientRun run = RunClient({"nope"});
  EXPECT_EQ(0, run.rc);
  EXPECT_EQ("资源不存在", run.Notify("nope")["error"].asString());

  close(stop[1]);
  int out[3] = {-1, -1, -1};
  EXPECT_EQ(static_cast<ssize_t>(sizeof(out)), read(report[0], out, sizeof(out)));
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(report[0]);
  EXPECT_EQ(0, out[0]) << "names taken in the victim's folder";
  EXPECT_GT(out[1], 0) << "the worker channels were listed";
  EXPECT_EQ(0, out[2]) << "connects that reached a channel";
}

TEST_F(DownloaderE2E, CommandLineIdsAreServedAtStartUp) {
  Publish({{"plain", "p.bin", "from the command line", false, "", "verify_file=\"p.bin\""}});
  Child& dl = StartDownloader(3000, {"--id=plain", "--cha=5"});
  EXPECT_EQ(0, WaitExit(dl, kWaitMs));
  EXPECT_EQ("from the command line", ReadFile(ResDir() + "/plain/p.bin"));
  EXPECT_EQ(ResDir() + "/plain/", Recorded()["plain"]);
  // The log of the run holds the start-up and idle lines.
  auto logs = m_dir.List("local/downloader/log");
  ASSERT_EQ(1u, logs.size());
  std::string log = ReadFile(LocalRoot() + "log/" + logs[0]);
  EXPECT_NE(std::string::npos, log.find("初始化成功"));
  EXPECT_NE(std::string::npos, log.find("下载器空闲时间超过"));
}

// A runtime folder that is refused, whatever the reason, is named with it and
// the fix once in the debug output and once in the log; the downloader then
// ends as it does when it cannot hand its ids over, and leaves the local
// record alone.
TEST_F(DownloaderE2E, RefusedRuntimeFolderIsExplainedInDebugOutputAndLog) {
  const auto cases = testsupport::MakeRefusedRuntimeFolders(m_dir.path());
  ASSERT_FALSE(cases.empty());
  ASSERT_EQ(0, system(("mkdir -p '" + LocalRoot() + "'").c_str()));
  const std::string record =
      "<?xml version=\"1.0\"?><resources><item id=\"kept\" dir=\"/x/\" verify_file=\"k\" "
      "verify_file2=\"\"/></resources>";
  WriteFile(LocalRoot() + "ResourceCfg.xml", record);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Child& dl = StartDownloader(3000, {"--id=plain"}, {"ORVANE_RUNTIME_DIR=" + c.folder});
    EXPECT_EQ(0, WaitExit(dl, kWaitMs));
    const std::string& why = c.explanation;
    const std::string debug = ReadFile(dl.errPath);
    const size_t at = debug.find(why);
    EXPECT_NE(std::string::npos, at) << debug;
    EXPECT_EQ(std::string::npos, debug.find(why, at + 1)) << "said twice: " << debug;
    EXPECT_NE(std::string::npos, debug.find("VXDL: IPC_Connect fail ")) << debug;
    auto logs = m_dir.List("local/downloader/log");
    ASSERT_EQ(1u, logs.size());
    const std::string log = ReadFile(LocalRoot() + "log/" + logs[0]);
    EXPECT_NE(std::string::npos, log.find("[Error] : " + why + "\n")) << log;
    EXPECT_EQ(record, ReadFile(LocalRoot() + "ResourceCfg.xml"));
    ASSERT_EQ(0, system(("rm -rf '" + LocalRoot() + "log'").c_str()));
  }
}

TEST_F(DownloaderE2E, ZeroIdleLimitEndsAtOnceWithParkedIdsUnanswered) {
  Publish({{"plain", "p.bin", "never fetched", false, "", "verify_file=\"p.bin\""}}, 3000);
  Child& dl = StartDownloader(0, {"--id=plain"});
  EXPECT_EQ(0, WaitExit(dl, kWaitMs));
  EXPECT_FALSE(Exists(ResDir() + "/plain/p.bin"));
  EXPECT_EQ(0, m_server.FileRequests("p.bin"));
}

// A client learns at once that its downloader died under it, with an exit
// status of its own, long before its time-out.
TEST_F(DownloaderE2E, AClientEndsAtOnceWhenItsDownloaderIsKilled) {
  Publish({});
  Child& dl = StartServing();
  ASSERT_TRUE(WaitServerUp());
  // Waits for the held download; its progress answer shows it is connected.
  Child client = StartClient({"--progress=0", kKeepAlive});
  ASSERT_TRUE(WaitOutput(client, "RECV ", kWaitMs)) << ReadFile(client.outPath);
  const pid_t pid = dl.pid;
  Kill(dl);
  const int rc = WaitExit(client, kWaitMs);
  const std::string out = ReadFile(client.outPath);
  EXPECT_EQ(4, rc) << out;
  // The error names the server's id and process.
  EXPECT_NE(std::string::npos, out.find("CHANNEL ERROR " + std::to_string(pid + 10000) + " " + std::to_string(pid)))
      << out;
  EXPECT_EQ(std::string::npos, out.find("TIMEOUT")) << out;
}

// The client's command line: its usage on request, and a bad option, value
// or id refused with a message and exit status 3 before it connects (no
// downloader runs here: a connect would fail with 1).
TEST(VxdlClient, CommandLineErrorsAreRefusedBeforeConnecting) {
  TestDir dir;
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* says;  // on stdout for --help, else on stderr
  } cases[] = {
      {{"--help"}, 0, "usage: vxdl_client"},
      {{"--bogus=1", "id"}, 3, "unknown option --bogus=1"},
      {{"-x"}, 3, "unknown option -x"},
      {{"--timeout", "id"}, 3, "--timeout needs a value"},
      {{"--timeout=abc"}, 3, "--timeout=abc: <ms> is a whole number"},
      {{"--timeout=-5"}, 3, "--timeout=-5: <ms> is a whole number"},
      {{"--timeout=2147483648"}, 3, "--timeout=2147483648: <ms> is a whole number"},
      {{"--progress=1s"}, 3, "--progress=1s: <ms> is a whole number"},
      {{"--raw"}, 3, "--raw needs a value"},
      {{"ok", "a\xff" "b"}, 3, "id 2 is not UTF-8 text"},
      {{"--", "-not-an-option"}, 1, "CONNECT FAILED"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::vector<std::string> argv = {VXDL_CLIENT};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string base = dir("run" + std::to_string(n++));
    Child child = Spawn(argv, {}, base + ".out", base + ".err");
    EXPECT_EQ(c.rc, WaitExit(child, kWaitMs));
    const std::string said = ReadFile(c.rc == 3 ? child.errPath : child.outPath);
    EXPECT_NE(std::string::npos, said.find(c.says)) << said;
  }
}

}  // namespace
