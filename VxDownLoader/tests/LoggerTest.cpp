/*
 * Tests the file logger against real temporary folders. With no file name, it names the file from
 * its start time; each line holds a local time stamp, a level tag and the formatted wide text
 * written as UTF-8. It appends to an existing file, puts the file beside the running program when
 * no folder is given, reopens once a blocked path clears, and keeps lines whole when several
 * threads write at once. The last test drives the process-wide log manager through its macros,
 * which write only while its logger exists, even while another thread keeps logging as the logger
 * is torn down.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CLogger.h"
#include "GlobalManager.h"
#include "LogManager.h"
#include "QmBase/QmString.h"
#include "TestDir.h"

namespace {

// Twenty characters, each '9' matching any digit for StartsWithShape, so substr(20) on a log line
// skips its time stamp.
const char kStamp[] = "9999-99-99 99:99:99 ";

// Splits text at newlines; a final newline adds no empty entry, so the size equals the number of
// written lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Formats a time as local time with strftime, the form the logger's file name is expected to take.
std::string Stamp(time_t t, const char* format) {
  struct tm lt;
  localtime_r(&t, &lt);
  char buf[64];
  strftime(buf, sizeof(buf), format, &lt);
  return buf;
}

TEST(CLogger, FileNameFromStartTimeAndLineFormat) {
  TestDir dir;
  // The file name is taken when the logger opens, so a second boundary between before and after
  // leaves two possible names, and either one is accepted.
  time_t before = time(nullptr);
  {
    LOGGER::CLogger log(dir("logs\\sub"), "");  // "\" is a separator; the folder is made
    time_t after = time(nullptr);
    std::vector<std::string> files = dir.List("logs/sub");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0] == Stamp(before, "%Y%m%d_%H%M%S.log") || files[0] == Stamp(after, "%Y%m%d_%H%M%S.log"))
        << files[0];
    EXPECT_EQ(log.GetFilePath(), dir("logs/sub/") + files[0]);

    log.LogError(L"code=%d %s", 5, L"\u8d44\u6e90");
    log.LogInfo(L"%s", L"");  // empty text: no line
    // A null format also writes nothing, so only the error, the second info and the long line
    // reach the file.
    log.LogInfo(nullptr);
    log.LogInfo(L"\u521d\u59cb\u5316\u6210\u529f");
    std::wstring longText(5000, L'z');
    // 5000 characters checks that a long message is written whole, with no cut.
    log.LogInfo(L"%s", longText.c_str());
  }
  // Read after the logger's scope has ended, so everything it wrote is in the file.
  std::vector<std::string> lines = Lines(dir.Read("logs/sub/" + dir.List("logs/sub")[0]));
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& l : lines) EXPECT_TRUE(StartsWithShape(l, kStamp)) << l;
  // Non-ASCII wide arguments are expected as their UTF-8 bytes after the level tag.
  EXPECT_EQ(lines[0].substr(20), "[Error] : code=5 \xE8\xB5\x84\xE6\xBA\x90");
  EXPECT_EQ(lines[1].substr(20), "[Info] : \xE5\x88\x9D\xE5\xA7\x8B\xE5\x8C\x96\xE6\x88\x90\xE5\x8A\x9F");
  EXPECT_EQ(lines[2], lines[2].substr(0, 20) + "[Info] : " + std::string(5000, 'z'));
}

TEST(CLogger, SameFileNameAppendsAndEmptyFolderIsTheProgramFolder) {
  TestDir dir;
  { LOGGER::CLogger(dir.path(), "same.log").LogInfo(L"first"); }
  { LOGGER::CLogger(dir.path() + "/", "same.log").LogInfo(L"second"); }
  // The second logger is given the same folder with a trailing slash; two lines show it appended
  // to the first file instead of replacing it.
  std::vector<std::string> lines = Lines(dir.Read("same.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("first"), std::string::npos);
  EXPECT_NE(lines[1].find("second"), std::string::npos);

  // The process id keeps the name from clashing with other runs, since this file lands beside the
  // test program and not in the temporary folder.
  std::string name = "vxdl_base_test_" + std::to_string(getpid()) + ".log";
  std::string path;
  {
    LOGGER::CLogger log("", name);
    path = log.GetFilePath();
    log.LogInfo(L"here");
  }
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  std::string self(exe, static_cast<size_t>(n));
  // An empty folder means the folder of the running executable, read from /proc/self/exe and cut
  // after its last slash.
  EXPECT_EQ(path, self.substr(0, self.rfind('/') + 1) + name);
  EXPECT_EQ(unlink(path.c_str()), 0);
}

TEST(CLogger, ReopensOnceTheFileCanBeOpened) {
  TestDir dir;
  // A plain file with the log folder's name stops the logger from opening its file, so the first
  // line is lost.
  dir.Write("blocker", "a file where the log folder should be");
  LOGGER::CLogger log(dir("blocker"), "run.log");
  log.LogInfo(L"dropped");
  ASSERT_EQ(unlink(dir("blocker").c_str()), 0);
  ASSERT_EQ(mkdir(dir("blocker").c_str(), 0755), 0);
  // With a real folder in place, the next call opens the file; exactly two lines show the dropped
  // text was not kept for later.
  log.LogInfo(L"one");
  log.LogError(L"two");
  std::vector<std::string> lines = Lines(dir.Read("blocker/run.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[Info] : one"), std::string::npos);
  EXPECT_NE(lines[1].find("[Error] : two"), std::string::npos);
}

TEST(CLogger, ThreadsWriteWholeLines) {
  TestDir dir;
  constexpr int kThreads = 8, kLines = 400;
  {
    LOGGER::CLogger log(dir.path(), "threads.log");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        // Each thread has its own letter and a length of 300 to 650 characters, so a torn or
        // interleaved line fails the payload check.
        std::wstring payload(300 + t * 50, static_cast<wchar_t>(L'a' + t));
        for (int i = 0; i < kLines; ++i) log.LogInfo(L"t%d i%d %s end", t, i, payload.c_str());
      });
    }
    for (auto& th : threads) th.join();
  }
  std::vector<std::string> lines = Lines(dir.Read("threads.log"));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> perThread(kThreads, 0);
  for (const std::string& l : lines) {
    // The '9' after t matches the one-digit thread index; the 20 stamp characters plus "[Info] :
    // t" make the 30 skipped below.
    ASSERT_TRUE(StartsWithShape(l, std::string(kStamp) + "[Info] : t9 i")) << l.substr(0, 80);
    std::istringstream rest(l.substr(30));
    int t = -1, i = -1;
    std::string payload, end, extra;
    rest >> t >> end;  // "<t>", then "i<n>"
    i = std::stoi(end.substr(1));
    rest >> payload >> end;
    ASSERT_TRUE(t >= 0 && t < kThreads) << l.substr(0, 80);
    // Each thread's lines must appear in the order that thread wrote them.
    EXPECT_EQ(i, perThread[t]);  // each thread's lines in its own order
    EXPECT_EQ(payload, std::string(300 + t * 50, static_cast<char>('a' + t)));
    EXPECT_EQ(end, "end");
    EXPECT_FALSE(rest >> extra);
    ++perThread[t];
  }
  for (int count : perThread) EXPECT_EQ(count, kLines);
}

TEST(LogManager, LogsOnlyWhileALoggerExists) {
  TestDir dir;
  LogManager* m = LogManager::GetInstance();
  ASSERT_EQ(m->m_pLogger, nullptr);
  LOG_INFO(L"before %d", 1);  // no logger yet: nothing happens
  // The manager's logger takes its folder from the global manager's download log path.
  GlobalManager::GetInstance()->m_strDownloadLogPath = QMBASE::a2w(dir("log/"), 0);
  ASSERT_TRUE(m->InitLogger());
  ASSERT_NE(m->m_pLogger, nullptr);

  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::thread late([&] {
    while (!stop) {
      LOG_ERROR(L"late %s", L"callback");
      ++calls;
    }
  });
  // The late thread's calls come before, during and after the logger goes.
  auto more_calls = [&] {
    // Waits until the late thread has made 100 more calls, so its logging overlaps the step that
    // follows.
    const long seen = calls;
    while (calls < seen + 100) std::this_thread::yield();
  };
  LOG_INFO(L"\u521d\u59cb\u5316\u6210\u529f");
  more_calls();
  m->UnInitLogger();  // races with the late thread's calls
  EXPECT_EQ(m->m_pLogger, nullptr);
  more_calls();
  stop = true;
  late.join();
  LOG_INFO(L"after");
  // Teardown is called again with no logger present.
  m->UnInitLogger();

  std::vector<std::string> files = dir.List("log");
  ASSERT_EQ(files.size(), 1u);
  std::string text = dir.Read("log/" + files[0]);
  // Neither the call before InitLogger nor the one after teardown may reach the file.
  EXPECT_EQ(text.find("before"), std::string::npos);
  EXPECT_EQ(text.find("after"), std::string::npos);
  EXPECT_NE(text.find("[Info] : \xE5\x88\x9D\xE5\xA7\x8B"), std::string::npos);
  for (const std::string& l : Lines(text)) EXPECT_TRUE(l.find("[Error] : late callback") != std::string::npos ||
                                                       l.find("[Info] : ") != std::string::npos) << l;
}

}  // namespace
