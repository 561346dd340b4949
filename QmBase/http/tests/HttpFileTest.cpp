// IHttpFile against real servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "QmBase/HttpFile.h"
#include "TestServers.h"

using namespace std::chrono_literals;

constexpr int CURLE_COULDNT_CONNECT_CODE = 7;  // libcurl: connection refused

namespace {

// Records the callbacks of one transfer; optional actions run inside them.
class FileRecorder final : public IHttpFileCallback {
 public:
  // The action runs outside m_lock, so it may free the transfer or wait for other threads.
  // m_returned is set only afterwards, so WaitComplete returns once the whole callback, action
  // included, has finished.
  void OnComplete(int code) override {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> g(m_lock);
      ++m_completions;
      m_code = code;
      m_thread = std::this_thread::get_id();
      action = m_onComplete;
    }
    if (action) action();
    // Notify under the lock: the waiter may destroy this object right after.
    std::lock_guard<std::mutex> g(m_lock);
    m_returned = true;
    m_cv.notify_all();
  }
  void OnProgress(const HttpFileProgress* p) override {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> g(m_lock);
      ++m_progressCalls;
      m_last = *p;
      action = m_onProgress;
    }
    if (action) action();
  }
  // Waits for m_returned rather than m_completions, so the caller may destroy the recorder as soon
  // as this returns true.
  bool WaitComplete(std::chrono::milliseconds limit = std::chrono::milliseconds(testsupport::ScaledMs(60000))) {
    std::unique_lock<std::mutex> l(m_lock);
    return m_cv.wait_for(l, limit, [&] { return m_returned; });
  }
  void OnCompleteDo(std::function<void()> a) {
    std::lock_guard<std::mutex> g(m_lock);
    m_onComplete = std::move(a);
  }
  void OnProgressDo(std::function<void()> a) {
    std::lock_guard<std::mutex> g(m_lock);
    m_onProgress = std::move(a);
  }
  int Completions() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_completions;
  }
  int ProgressCalls() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_progressCalls;
  }
  int Code() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_code;
  }
  HttpFileProgress Last() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_last;
  }
  std::thread::id Thread() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_thread;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  int m_completions = 0;
  int m_progressCalls = 0;
  int m_code = 12345;
  bool m_returned = false;
  HttpFileProgress m_last{};
  std::thread::id m_thread;
  std::function<void()> m_onComplete;
  std::function<void()> m_onProgress;
};

// Holds callbacks until opened; opens itself when it goes out of scope so
// that no callback is left waiting on it.
class Latch {
 public:
  ~Latch() { Open(); }
  void Open() {
    std::lock_guard<std::mutex> g(m_lock);
    m_open = true;
    m_cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(m_lock);
    // The wait gives up after its limit, so a callback held here cannot block a service thread
    // forever, even if the test never opens the latch.
    m_cv.wait_for(l, std::chrono::milliseconds(testsupport::ScaledMs(30000)), [&] { return m_open; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_open = false;
};

class HttpFileTest : public ::testing::Test {
 protected:
  // Stopping with wait joins the service threads before the server and recorders of the fixture
  // are destroyed. The time-outs go back to 15, 1 and 30, because some tests change them.
  void TearDown() override {
    StopHttpFileService(true);
    SetHttpFileTimeouts(15, 1, 30);
  }

  // Downloads url into path and waits for the completion; returns its code.
  int Download(const std::string& url, const std::string& path, FileRecorder& rec) {
    IHttpFile* f = CreateHttpFile(url.c_str(), path.c_str(), &rec);
    // A value no case expects, so a failed creation cannot pass as any expected code.
    if (f == nullptr) return 99999;
    EXPECT_TRUE(f->Start(0));
    EXPECT_TRUE(rec.WaitComplete());
    FreeHttpFile(f);
    return rec.Code();
  }

  httptest::TestHttpServer m_server;
  httptest::TempDir m_dir;
};

TEST_F(HttpFileTest, DownloadsWholeBodyWithProgress) {
  // Covers an empty body, a single byte, a body of several megabytes and a redirected request.
  struct Case {
    const char* path;
    size_t size;
  } cases[] = {
      {"/file/0", 0},
      {"/file/1", 1},
      {"/file/3145735", 3145735},
      {"/redirect-file/70000", 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string target = m_dir.File("out.bin");
    FileRecorder rec;
    IHttpFile* f = CreateHttpFile(m_server.Url(c.path).c_str(), target.c_str(), &rec);
    ASSERT_NE(nullptr, f);
    ASSERT_TRUE(f->Start(0));
    // A second Start while the first transfer runs is refused and must not add a second
    // completion.
    EXPECT_FALSE(f->Start(0)) << "a running transfer cannot start twice";
    ASSERT_TRUE(rec.WaitComplete());

    EXPECT_EQ(0, rec.Code());
    EXPECT_EQ(1, rec.Completions());
    // The completion must come from a service thread, not from the thread that called Start.
    EXPECT_NE(std::this_thread::get_id(), rec.Thread());
    std::string body;
    ASSERT_TRUE(httptest::ReadFile(target, &body));
    EXPECT_TRUE(body == httptest::Pattern(c.size)) << "size " << body.size();

    HttpFileProgress p{};
    ASSERT_TRUE(f->QueryProgress(&p));
    EXPECT_EQ(HTTPFILE_DONE, p.state);
    // Received and total must both equal the body size, also when it is 0.
    EXPECT_EQ(static_cast<int64_t>(c.size), p.received);
    EXPECT_EQ(static_cast<int64_t>(c.size), p.total);
    EXPECT_EQ(static_cast<int64_t>(c.size), rec.Last().received);
    EXPECT_EQ(static_cast<int64_t>(c.size), rec.Last().total);
    EXPECT_EQ(200, f->GetStatusCode());
    FreeHttpFile(f);
  }
}

TEST_F(HttpFileTest, FailuresReportTheirCodeOnceAndLeaveNoTarget) {
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(httptest::ClosedPort()) + "/x";
  // A regular file used as a folder in the target path, so creating the target fails.
  const std::string blocker = m_dir.File("plain");  // a regular file as folder
  std::FILE* b = std::fopen(blocker.c_str(), "w");
  ASSERT_NE(nullptr, b);
  std::fclose(b);
  const std::string fifo = m_dir.File("fifo");  // nobody reads it
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));

  struct Case {
    std::string url;
    std::string target;
    int code;  // kAny: any failure
  };
  constexpr int kAny = -99;
  // HTTP error statuses come back as the status code itself; a bad target gives HTTPFILE_FS_ERROR;
  // a URL that is not http or https, or does not parse, gives HTTPFILE_BAD_PARAM; a refused
  // connection gives the libcurl code.
  const Case cases[] = {
      {m_server.Url("/missing"), m_dir.File("a"), 404},
      {m_server.Url("/status/503"), m_dir.File("b"), 503},
      {m_server.Url("/status/304"), m_dir.File("c"), 304},
      {m_server.Url("/file/10"), blocker + "/f", HTTPFILE_FS_ERROR},
      {m_server.Url("/file/10"), m_dir.File("no/such/folder/g"), HTTPFILE_FS_ERROR},
      {m_server.Url("/file/10"), m_dir.path(), HTTPFILE_FS_ERROR},
      {m_server.Url("/file/10"), fifo, HTTPFILE_FS_ERROR},
      {"ftp://127.0.0.1/x", m_dir.File("h"), HTTPFILE_BAD_PARAM},
      {"http//missing-colon", m_dir.File("i"), HTTPFILE_BAD_PARAM},
      {refused, m_dir.File("j"), CURLE_COULDNT_CONNECT_CODE},
      {m_server.Url("/to-ftp"), m_dir.File("k"), kAny},  // redirect off http
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " -> " + c.target);
    FileRecorder rec;
    const int code = Download(c.url, c.target, rec);
    if (c.code == kAny) {
      EXPECT_NE(0, code);
    } else {
      EXPECT_EQ(c.code, code);
    }
    EXPECT_EQ(1, rec.Completions());
    // The folder and the fifo exist before the download, so their existence says nothing about a
    // leftover target.
    if (c.target != m_dir.path() && c.target != fifo) {
      EXPECT_FALSE(httptest::FileExists(c.target));
    }
  }
  std::string untouched;
  ASSERT_TRUE(httptest::ReadFile(blocker, &untouched));
  // The blocking file must still be empty, so no download wrote into it.
  EXPECT_EQ("", untouched);
}

// A server that goes quiet, before or after the headers, is a time-out; the
// part already written is not left as the target.
TEST_F(HttpFileTest, StalledServerTimesOut) {
  httptest::StallServer silent;
  // This server declares a body of 1000000 bytes, sends 5000 and then goes quiet, so the time-out
  // happens after the headers.
  httptest::StallServer partial(
      "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(5000, 'p'));
  // Short limits make both stalled servers reach the time-out quickly; TearDown restores the usual
  // values.
  SetHttpFileTimeouts(5, 1, 1);
  for (const httptest::StallServer* s : {&silent, &partial}) {
    const std::string target = m_dir.File("stalled");
    FileRecorder rec;
    EXPECT_EQ(HTTPFILE_TIMEOUT, Download(s->Url("/x"), target, rec));
    EXPECT_EQ(1, rec.Completions());
    EXPECT_FALSE(httptest::FileExists(target));
  }
}

TEST_F(HttpFileTest, CreateRefusesMissingUrlOrPath) {
  FileRecorder rec;
  const std::string url = m_server.Url("/file/1");
  const std::string path = m_dir.File("x");
  EXPECT_EQ(nullptr, CreateHttpFile(nullptr, path.c_str(), &rec));
  EXPECT_EQ(nullptr, CreateHttpFile("", path.c_str(), &rec));
  EXPECT_EQ(nullptr, CreateHttpFile(url.c_str(), nullptr, &rec));
  EXPECT_EQ(nullptr, CreateHttpFile(url.c_str(), "", &rec));
  IHttpFile* f = CreateHttpFile(url.c_str(), path.c_str(), &rec);
  ASSERT_NE(nullptr, f);
  // A nonzero flag is refused, and no completion follows a refused Start or a Free of a transfer
  // that never started.
  EXPECT_FALSE(f->Start(1));
  FreeHttpFile(f);
  EXPECT_EQ(0, rec.Completions());
}

// Freed inside its own completion, as the download manager does; many at
// once, completed by a few service threads rather than one per transfer.
TEST_F(HttpFileTest, ManyAtOnceFreedInsideCompletion) {
  constexpr int kCount = 50;
  // The test server accepts with a short listen queue; connections beyond it
  // wait for the client's connect retries, which can pass 15 s under load.
  SetHttpFileTimeouts(60, 1, 60);
  std::vector<std::unique_ptr<FileRecorder>> recs;
  for (int i = 0; i < kCount; ++i) {
    recs.emplace_back(new FileRecorder);
    const std::string target = m_dir.File("f" + std::to_string(i));
    const std::string url = m_server.Url("/file/" + std::to_string(200000 + i));
    IHttpFile* f = CreateHttpFile(url.c_str(), target.c_str(), recs.back().get());
    ASSERT_NE(nullptr, f);
    // f is captured by value so that the completion frees its own transfer, as the comment above
    // describes.
    recs.back()->OnCompleteDo([f, target, i] {
      std::string body;
      EXPECT_TRUE(httptest::ReadFile(target, &body));
      EXPECT_TRUE(body == httptest::Pattern(200000 + i)) << i;
      FreeHttpFile(f);
    });
    ASSERT_TRUE(f->Start(0));
  }
  std::set<std::thread::id> threads;
  for (auto& r : recs) {
    ASSERT_TRUE(r->WaitComplete());
    EXPECT_EQ(0, r->Code());
    threads.insert(r->Thread());
  }
  // The four matches kMaxWorkers, the number of completion threads the service may create.
  EXPECT_LE(threads.size(), 4u) << "completions on more threads than the service has";
}

// A completion that takes long (checking, unpacking) holds up neither the
// other transfers nor their completions.
TEST_F(HttpFileTest, SlowCompletionDoesNotHoldUpOthers) {
  FileRecorder slow, quick;
  Latch latch;
  // The slow completion blocks on the latch, keeping one completion thread busy.
  slow.OnCompleteDo([&] { latch.Wait(); });
  IHttpFile* a = CreateHttpFile(m_server.Url("/file/1000").c_str(),
                                m_dir.File("a").c_str(), &slow);
  IHttpFile* b = CreateHttpFile(m_server.Url("/file/2000000").c_str(),
                                m_dir.File("b").c_str(), &quick);
  ASSERT_TRUE(a->Start(0));
  // b starts only once slow's completion has begun, so the quick transfer has to finish while that
  // completion thread is blocked.
  ASSERT_TRUE(httptest::WaitUntil([&] { return slow.Completions() > 0; }));
  ASSERT_TRUE(b->Start(0));
  EXPECT_TRUE(quick.WaitComplete(std::chrono::milliseconds(testsupport::ScaledMs(20000))));
  EXPECT_EQ(0, quick.Code());
  latch.Open();
  ASSERT_TRUE(slow.WaitComplete());
  FreeHttpFile(a);
  FreeHttpFile(b);
}

// A completion still queued behind busy completion threads is dropped by
// Free, which does not wait for those threads.
TEST_F(HttpFileTest, FreeDropsQueuedCompletion) {
  // Four blocked completions occupy every completion thread the service may create, so the next
  // completion can only wait in the queue.
  constexpr int kBusy = 4;  // every completion thread of the service
  std::vector<std::unique_ptr<FileRecorder>> busy;
  Latch latch;
  std::vector<IHttpFile*> files;
  for (int i = 0; i < kBusy; ++i) {
    busy.emplace_back(new FileRecorder);
    busy.back()->OnCompleteDo([&] { latch.Wait(); });
    files.push_back(CreateHttpFile(m_server.Url("/file/100").c_str(),
                                   m_dir.File("busy" + std::to_string(i)).c_str(),
                                   busy.back().get()));
    ASSERT_TRUE(files.back()->Start(0));
  }
  for (auto& r : busy) {
    ASSERT_TRUE(httptest::WaitUntil([&] { return r->Completions() > 0; }));
  }
  FileRecorder queued;
  IHttpFile* last = CreateHttpFile(m_server.Url("/file/100").c_str(),
                                   m_dir.File("queued").c_str(), &queued);
  ASSERT_TRUE(last->Start(0));
  HttpFileProgress p{};
  // Leaving the running state shows that the transfer has finished and its completion is queued,
  // not yet begun.
  ASSERT_TRUE(httptest::WaitUntil(
      [&] { return last->QueryProgress(&p) && p.state != HTTPFILE_RUNNING; }));
  EXPECT_EQ(HTTPFILE_DONE, p.state);
  FreeHttpFile(last);  // returns although every completion thread is busy
  latch.Open();
  for (auto& r : busy) ASSERT_TRUE(r->WaitComplete());
  for (IHttpFile* f : files) FreeHttpFile(f);
  // The stop with wait ends every completion thread, so a completion of the freed transfer would
  // have run by now if Free had not dropped it.
  StopHttpFileService(true);
  EXPECT_EQ(0, queued.Completions());
}

// Free from another thread: it waits for a running callback of the transfer,
// and afterwards no callback comes and the partial target is gone.
TEST_F(HttpFileTest, FreeFromAnotherThreadWaitsAndSilences) {
  const std::string target = m_dir.File("slow.bin");
  FileRecorder rec;
  std::atomic<bool> entered{false}, left{false};
  rec.OnProgressDo([&] {
    // Only the first progress callback sleeps; exchange turns later calls into quick returns.
    if (entered.exchange(true)) return;
    std::this_thread::sleep_for(300ms);
    left = true;
  });
  IHttpFile* f = CreateHttpFile(m_server.Url("/slow").c_str(), target.c_str(), &rec);
  ASSERT_TRUE(f->Start(0));
  ASSERT_TRUE(httptest::WaitUntil([&] { return entered.load(); }));
  FreeHttpFile(f);
  // left is set only at the end of the sleeping callback, so a true value shows that Free waited
  // for that callback to return.
  EXPECT_TRUE(left) << "Free returned while a callback still ran";
  const int calls = rec.ProgressCalls();
  EXPECT_FALSE(httptest::FileExists(target));
  // After the wait, the progress count must be unchanged and no completion may have come, showing
  // that Free silenced the transfer.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(calls, rec.ProgressCalls());
  EXPECT_EQ(0, rec.Completions());
}

TEST_F(HttpFileTest, StopEndsRunningTransfersAndServiceRestarts) {
  constexpr int kCount = 8;
  std::vector<std::unique_ptr<FileRecorder>> recs;
  std::vector<IHttpFile*> files;
  for (int i = 0; i < kCount; ++i) {
    recs.emplace_back(new FileRecorder);
    const std::string target = m_dir.File("s" + std::to_string(i));
    files.push_back(CreateHttpFile(m_server.Url("/slow").c_str(), target.c_str(),
                                   recs.back().get()));
    ASSERT_TRUE(files.back()->Start(0));
  }
  for (auto& r : recs) {
    // Waiting for a progress call from each transfer makes sure all eight are running before the
    // stop.
    ASSERT_TRUE(httptest::WaitUntil([&] { return r->ProgressCalls() > 0; }));
  }
  StopHttpFileService(true);
  std::vector<int> calls;
  for (auto& r : recs) calls.push_back(r->ProgressCalls());
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(calls[i], recs[i]->ProgressCalls());
    EXPECT_EQ(0, recs[i]->Completions());
    EXPECT_FALSE(httptest::FileExists(m_dir.File("s" + std::to_string(i))));
    HttpFileProgress p{};
    ASSERT_TRUE(files[i]->QueryProgress(&p));
    // A transfer dropped by the stop must no longer report the running state, although no
    // completion was delivered.
    EXPECT_NE(HTTPFILE_RUNNING, p.state);
    FreeHttpFile(files[i]);
  }

  FileRecorder again;
  // The next download must succeed, showing that Submit starts the threads again after a full
  // stop.
  EXPECT_EQ(0, Download(m_server.Url("/file/5000"), m_dir.File("again"), again));
}

}  // namespace
