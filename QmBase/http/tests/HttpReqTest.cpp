// IHttpReq against real servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <thread>

#include "QmBase/HttpReq.h"
#include "TestServers.h"

using namespace std::chrono_literals;

namespace {

// Records the events of one request; optionally runs an action inside them.
class ReqRecorder final : public IHttpReqCallback {
 public:
  // With a null request the recorder never calls into it, so an action may free the request;
  // LastState then stays -1.
  explicit ReqRecorder(IHttpReq* req = nullptr) : m_req(req) {}
  void OnRequestEvent() override {
    // The state is read before m_lock is taken, so the recorder's lock is never held while calling
    // into the request.
    int state = m_req != nullptr ? m_req->GetState() : -1;
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> g(m_lock);
      ++m_events;
      m_thread = std::this_thread::get_id();
      m_lastState = state;
      // The action is copied under the lock and run after releasing it, so an action may call the
      // accessors, which take the same non-recursive mutex, without deadlocking.
      action = m_action;
    }
    if (action) action();
    // Notify under the lock: the waiter may destroy this object right after.
    std::lock_guard<std::mutex> g(m_lock);
    // m_returned counts events whose action has finished, while m_events counts entries;
    // WaitEvents waits on this one, so a test sees everything the action did once the wait
    // returns.
    ++m_returned;
    m_cv.notify_all();
  }
  // False when fewer than n events have returned within the limit; the default limit is 30000 ms
  // passed through testsupport::ScaledMs.
  bool WaitEvents(int n, std::chrono::milliseconds limit = std::chrono::milliseconds(testsupport::ScaledMs(30000))) {
    std::unique_lock<std::mutex> l(m_lock);
    return m_cv.wait_for(l, limit, [&] { return m_returned >= n; });
  }
  int Events() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_events;
  }
  void SetAction(std::function<void()> a) {
    std::lock_guard<std::mutex> g(m_lock);
    m_action = std::move(a);
  }
  std::thread::id Thread() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_thread;
  }
  int LastState() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lastState;
  }

 private:
  IHttpReq* m_req;
  std::mutex m_lock;
  std::condition_variable m_cv;
  int m_events = 0;
  int m_returned = 0;
  int m_lastState = -1;
  std::thread::id m_thread;
  std::function<void()> m_action;
};

class HttpReqTest : public ::testing::Test {
 protected:
  // Runs before m_server is destroyed, so a request that a failed assertion left running is ended
  // while its server still exists.
  void TearDown() override { StopHttpReq(true); }

  // Sends a GET and waits for its completion; returns the request.
  IHttpReq* Get(const std::string& url, ReqRecorder** rec) {
    IHttpReq* req = CreateHttpReq(false);
    *rec = new ReqRecorder(req);
    req->SetCallback(*rec);
    // The last argument 1 makes Send return 0 at once and report completion through the callback;
    // WaitingSendReturnsFinished passes 0 and Send returns only when done.
    EXPECT_TRUE(req->Open("GET", url.c_str(), 1));
    EXPECT_EQ(0, req->Send(nullptr));
    EXPECT_TRUE((*rec)->WaitEvents(1));
    return req;
  }

  httptest::TestHttpServer m_server;
};

TEST_F(HttpReqTest, GetCarriesHeadersAndCompletesOnServiceThread) {
  IHttpReq* req = CreateHttpReq(false);
  ReqRecorder rec(req);
  req->SetCallback(&rec);
  ASSERT_TRUE(req->Open("GET", m_server.Url("/headers").c_str(), 1));
  ASSERT_TRUE(req->AddHeader("Accept-Charset", "utf-8,gb2312"));
  ASSERT_TRUE(req->AddHeader("Connection", "Keep-Alive"));
  ASSERT_EQ(0, req->Send(nullptr));
  ASSERT_TRUE(rec.WaitEvents(1));

  EXPECT_EQ(1, rec.Events());
  EXPECT_EQ(HTTPREQ_DONE, rec.LastState());
  // The completion callback runs on a service thread, never on the thread that called Send.
  EXPECT_NE(std::this_thread::get_id(), rec.Thread());
  EXPECT_EQ(200, req->GetStatusCode());
  EXPECT_EQ(0, req->GetError());
  ASSERT_NE(nullptr, req->GetBody());
  EXPECT_STREQ("ok", req->GetBody());

  // LastHeaders holds the headers the /headers route stored for this request; a missing name maps
  // to "<absent>" so the failure shows which one.
  auto h = m_server.LastHeaders();
  auto value = [&](const char* name) {
    auto it = h.find(name);
    return it == h.end() ? std::string("<absent>") : it->second;
  };
  EXPECT_EQ("utf-8,gb2312", value("Accept-Charset"));
  EXPECT_EQ("Keep-Alive", value("Connection"));
  FreeHttpReq(req);
}

TEST_F(HttpReqTest, FinishedRequestsReportStatusAndBody) {
  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/hello", 200, "hello body"},
      {"/missing", 404, nullptr},  // body text is the server's; only state counts
      {"/status/500", 500, "status body"},
      {"/redirect", 200, "hello body"},  // redirects are followed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ReqRecorder* rec = nullptr;
    IHttpReq* req = Get(m_server.Url(c.path), &rec);
    EXPECT_EQ(HTTPREQ_DONE, req->GetState());
    EXPECT_EQ(c.status, req->GetStatusCode());
    EXPECT_EQ(0, req->GetError());
    ASSERT_NE(nullptr, req->GetBody());
    // The size equals strlen of the body, so GetBody is a NUL-terminated text of exactly
    // GetBodySize bytes for these text bodies.
    EXPECT_EQ(static_cast<long long>(std::strlen(req->GetBody())), req->GetBodySize());
    if (c.body != nullptr) {
      EXPECT_STREQ(c.body, req->GetBody());
    }
    FreeHttpReq(req);
    delete rec;
  }
}

// Four failures: a server that accepts and never answers, a closed port, a redirect to ftp, and a
// body of 64 MiB plus one byte; each must finish with status 0, an error code and text, and no
// body.
TEST_F(HttpReqTest, TransportFailuresFinishWithoutStatusOrBody) {
  httptest::StallServer stall;
  const std::string stallUrl = stall.Url("/x");
  const std::string refusedUrl =
      "http://127.0.0.1:" + std::to_string(httptest::ClosedPort()) + "/x";
  const std::string toFtp = m_server.Url("/to-ftp");
  // A body beyond the in-memory limit fails instead of filling memory.
  const std::string tooBig = m_server.Url("/file/" + std::to_string((64 << 20) + 1));
  for (const std::string* url : {&stallUrl, &refusedUrl, &toFtp, &tooBig}) {
    SCOPED_TRACE(*url);
    IHttpReq* req = CreateHttpReq(false);
    ReqRecorder rec(req);
    req->SetCallback(&rec);
    // The 700 ends the stall case; FreeFromAnotherThreadEndsCallbacks pairs 200 with a 500 ms
    // sleep called past the time-out, so the value is in milliseconds.
    req->SetTimeout(0, 700);
    ASSERT_TRUE(req->Open("GET", url->c_str(), 1));
    ASSERT_EQ(0, req->Send(nullptr));
    ASSERT_TRUE(rec.WaitEvents(1));
    EXPECT_EQ(HTTPREQ_DONE, req->GetState());
    EXPECT_EQ(0, req->GetStatusCode());
    EXPECT_NE(0, req->GetError());
    EXPECT_STRNE("", req->GetErrorText());
    EXPECT_EQ(nullptr, req->GetBody());
    FreeHttpReq(req);
  }
}

TEST_F(HttpReqTest, RefusesBadInput) {
  IHttpReq* req = CreateHttpReq(false);
  const std::string good = m_server.Url("/hello");
  // Send before any successful Open returns -1, and each failed Open below leaves the object
  // unsendable.
  EXPECT_EQ(-1, req->Send(nullptr)) << "not opened";
  struct {
    const char* method;
    const char* url;
  } opens[] = {{"GET", ""},           {"GET", nullptr},
               {nullptr, good.c_str()}, {"GE T", good.c_str()},
               {"GET", "ftp://127.0.0.1/x"}, {"GET", "file:///etc/passwd"},
               {"GET", "not a url"}};
  for (const auto& o : opens) {
    EXPECT_FALSE(req->Open(o.method, o.url, 1)) << (o.url ? o.url : "(null)");
    EXPECT_EQ(-1, req->Send(nullptr));
  }
  // A lower-case method is accepted; only a null, empty or malformed one is refused.
  ASSERT_TRUE(req->Open("get", good.c_str(), 1));
  // A CR LF in a value, a space in a name, and an empty or null name are all refused.
  EXPECT_FALSE(req->AddHeader("X-Bad", "a\r\nX-Injected: 1"));
  EXPECT_FALSE(req->AddHeader("X Bad", "a"));
  EXPECT_FALSE(req->AddHeader("", "a"));
  EXPECT_FALSE(req->AddHeader(nullptr, "a"));
  FreeHttpReq(req);
}

TEST_F(HttpReqTest, WaitingSendReturnsFinished) {
  IHttpReq* req = CreateHttpReq(false);
  // Mode 0 makes Send block until the request is finished, so state and body are read here with no
  // callback set.
  ASSERT_TRUE(req->Open("GET", m_server.Url("/hello").c_str(), 0));
  ASSERT_EQ(0, req->Send(nullptr));
  EXPECT_EQ(HTTPREQ_DONE, req->GetState());
  EXPECT_STREQ("hello body", req->GetBody());
  // Reset and reuse the same object.
  req->Reset();
  EXPECT_EQ(HTTPREQ_UNSENT, req->GetState());
  EXPECT_EQ(nullptr, req->GetBody());
  ASSERT_TRUE(req->Open("GET", m_server.Url("/status/201").c_str(), 0));
  ASSERT_EQ(0, req->Send(nullptr));
  EXPECT_EQ(201, req->GetStatusCode());
  FreeHttpReq(req);
}

TEST_F(HttpReqTest, EveryStateAlsoReportsReceiving) {
  // With true a 100000-byte download gives exactly two events, one in HTTPREQ_RECEIVING and then
  // HTTPREQ_DONE, while requests made with false report only DONE.
  IHttpReq* req = CreateHttpReq(true);
  ReqRecorder rec(req);
  req->SetCallback(&rec);
  std::vector<int> states;
  // states is written only on the callback thread and read after WaitEvents(2), whose lock orders
  // the accesses.
  rec.SetAction([&] { states.push_back(req->GetState()); });
  ASSERT_TRUE(req->Open("GET", m_server.Url("/file/100000").c_str(), 1));
  ASSERT_EQ(0, req->Send(nullptr));
  ASSERT_TRUE(rec.WaitEvents(2));
  EXPECT_EQ((std::vector<int>{HTTPREQ_RECEIVING, HTTPREQ_DONE}), states);
  EXPECT_EQ(100000, req->GetBodySize());
  FreeHttpReq(req);
}

// The request is freed from inside its own callback, as the remote-list
// wrapper does; many at once so that a use after free would show.
TEST_F(HttpReqTest, FreeInsideOwnCallback) {
  constexpr int kCount = 20;
  std::vector<std::unique_ptr<ReqRecorder>> recs;
  for (int i = 0; i < kCount; ++i) {
    IHttpReq* req = CreateHttpReq(false);
    // The recorder gets no request because its action frees it; recs keeps every recorder alive
    // until the test ends, after the last callback.
    recs.emplace_back(new ReqRecorder(nullptr));
    recs.back()->SetAction([req] {
      EXPECT_EQ(HTTPREQ_DONE, req->GetState());
      EXPECT_STREQ("hello body", req->GetBody());
      FreeHttpReq(req);
    });
    req->SetCallback(recs.back().get());
    ASSERT_TRUE(req->Open("GET", m_server.Url("/hello").c_str(), 1));
    ASSERT_EQ(0, req->Send(nullptr));
  }
  // WaitEvents counts the action's return, so every request has been freed inside its own callback
  // by then.
  for (auto& r : recs) EXPECT_TRUE(r->WaitEvents(1));
}

// Freed from another thread while its callback runs: Free waits for the
// callback to return; freed while the request still runs: no callback comes.
TEST_F(HttpReqTest, FreeFromAnotherThreadEndsCallbacks) {
  IHttpReq* req = CreateHttpReq(false);
  ReqRecorder rec(req);
  std::atomic<bool> entered{false}, left{false};
  rec.SetAction([&] {
    entered = true;
    // The 300 ms sleep keeps the callback running while FreeHttpReq is called, so left proves that
    // Free waited for it.
    std::this_thread::sleep_for(300ms);
    left = true;
  });
  req->SetCallback(&rec);
  ASSERT_TRUE(req->Open("GET", m_server.Url("/hello").c_str(), 1));
  ASSERT_EQ(0, req->Send(nullptr));
  ASSERT_TRUE(httptest::WaitUntil([&] { return entered.load(); }));
  FreeHttpReq(req);
  EXPECT_TRUE(left) << "Free returned while the callback still ran";

  httptest::StallServer stall;
  IHttpReq* req2 = CreateHttpReq(false);
  ReqRecorder rec2(req2);
  req2->SetCallback(&rec2);
  req2->SetTimeout(0, 200);
  ASSERT_TRUE(req2->Open("GET", stall.Url("/x").c_str(), 1));
  ASSERT_EQ(0, req2->Send(nullptr));
  // Freed right after Send, well before its 200 ms time-out, so the sleep below shows that the
  // time-out yields no event.
  FreeHttpReq(req2);
  std::this_thread::sleep_for(500ms);  // past the request's own time-out
  EXPECT_EQ(0, rec2.Events());
}

TEST_F(HttpReqTest, StopEndsRunningRequestsAndServiceRestarts) {
  httptest::StallServer stall;
  IHttpReq* req = CreateHttpReq(false);
  ReqRecorder rec(req);
  req->SetCallback(&rec);
  ASSERT_TRUE(req->Open("GET", stall.Url("/x").c_str(), 1));
  ASSERT_EQ(0, req->Send(nullptr));
  // Stall.Held() above 0 means the server accepted the connection, so the stop below meets a
  // request that is actually running.
  ASSERT_TRUE(httptest::WaitUntil([&] { return stall.Held() > 0; }));  // the request runs
  // Stopping marks the running request DONE with an error and delivers no callback, which the 100
  // ms sleep then checks.
  StopHttpReq(true);
  EXPECT_EQ(HTTPREQ_DONE, req->GetState());
  EXPECT_NE(0, req->GetError());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(0, rec.Events());
  FreeHttpReq(req);

  ReqRecorder* rec2 = nullptr;
  // A new request after the stop succeeds, so the service starts again on its own.
  IHttpReq* again = Get(m_server.Url("/hello"), &rec2);
  EXPECT_EQ(200, again->GetStatusCode());
  FreeHttpReq(again);
  delete rec2;
}

}  // namespace
