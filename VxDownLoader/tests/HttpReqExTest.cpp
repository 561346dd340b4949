/*
 * Exercises HttpReqEx against a local test server: header-name ordering, merging of stored headers
 * with per-call parameters, reporting a 404 through the completion callback, and a callback
 * deleting its own request. Completion copies status and body under a mutex and signals a
 * condition variable, so the test thread blocks in Wait until the first callback or the timeout.
 * The last test checks that DataChannel stores its window handle and disable flag.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "DataChannel.h"
#include "HttpReqEx.h"
#include "TestServers.h"

namespace {

// Waits for the completion of one request and records what it saw.
class Completion : public HttpReqEx::CompleteCallback {
 public:
  void OnCompleted(const HttpReqEx& req) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_status = req.GetRequest()->GetStatusCode();
    const char* body = req.GetRequest()->GetBody();
    // A null body is kept as an empty string rather than handed to the std::string constructor.
    m_body = body ? body : "";
    if (m_deleteOwner)
      delete &req;  // the owner may go from inside its own completion
    ++m_calls;
    m_cv.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate covers a callback that ran before waiting and spurious wakeups; false means
    // the timeout passed with no call.
    return m_cv.wait_for(guard, std::chrono::milliseconds(testsupport::ScaledMs(20000)), [this] { return m_calls > 0; });
  }

  std::mutex m_lock;
  std::condition_variable m_cv;
  int m_calls = 0;
  int m_status = -1;
  std::string m_body;
  // Set only for heap-allocated requests, since the callback deletes the request it is given.
  bool m_deleteOwner = false;
};

TEST(HttpReqEx, HeaderNamesIgnoreCaseAndParametersOverride) {
  // With case folding on, neither name orders before the other, so a map keeps them as one key;
  // with it off, 'C' sorts before 'c'.
  HttpReqEx::HeaderLess less{true};
  EXPECT_FALSE(less("Connection", "connection"));
  EXPECT_FALSE(less("connection", "Connection"));
  EXPECT_TRUE(less("Accept", "Accept-Charset"));  // a prefix sorts first
  HttpReqEx::HeaderLess exact{false};
  EXPECT_TRUE(exact("Connection", "connection"));
}

TEST(HttpReqEx, GetSendsTheMergedHeadersOnceEach) {
  httptest::TestHttpServer server;
  Completion done;
  HttpReqEx req;
  req.SetCallback(&done);
  req.SetHeader("Accept-Charset", "utf-8,gb2312");
  req.SetHeader("Connection", "Keep-Alive");
  req.SetHeader("connection", "close");  // same key: the value changes, the name stays
  HttpReqEx::HeaderMap params(HttpReqEx::HeaderLess{true});
  // Differs only in case from the stored header; the server then sees one Accept-Charset carrying
  // this value, so parameters win.
  params.emplace("ACCEPT-charset", "utf-8");
  // Zero only means the request started; status and headers arrive through the callback.
  ASSERT_EQ(0, req.Get(server.Url("/headers"), params));
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(200, done.m_status);
  auto headers = server.LastHeaders();
  ASSERT_EQ(1u, headers.count("Connection"));
  EXPECT_EQ("close", headers.find("Connection")->second);
  ASSERT_EQ(1u, headers.count("Accept-Charset"));
  EXPECT_EQ("utf-8", headers.find("Accept-Charset")->second);
}

TEST(HttpReqEx, CompletionReportsFailuresAndMayDeleteItsOwner) {
  httptest::TestHttpServer server;
  Completion done;
  done.m_deleteOwner = true;
  // Not deleted by the test: the callback frees it.
  auto* req = new HttpReqEx;
  req->SetCallback(&done);
  ASSERT_EQ(0, req->Get(server.Url("/status/404"), HttpReqEx::HeaderMap()));
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(404, done.m_status);
  EXPECT_EQ(1, done.m_calls);
}

TEST(HttpReqEx, DataChannelKeepsItsWindowAndFlag) {
  struct Channel : DataChannel {
    void OnCompleted(const HttpReqEx&) override {}
    HWND Wnd() const { return m_hMsgWnd; }
    bool Disabled() const { return m_bDisabled; }
  } channel;
  int window = 0;
  // Any pointer serves as the handle; only that it is stored unchanged is checked.
  channel.SetMsgWnd(&window);
  channel.Disable(true);
  EXPECT_EQ(&window, channel.Wnd());
  EXPECT_TRUE(channel.Disabled());
}

}  // namespace
