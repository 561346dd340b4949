/*
 * Tests the global event bus in EventGlobal. It covers connecting handlers by event name and
 * priority, firing events that run asynchronously on a bus thread, removing every connection of an
 * object, and stopping and restarting the bus. Handlers are Listener member functions wrapped in
 * DM::DMDelegate, and they record each call into a shared Log. Log's condition variable lets a
 * test wait until a given number of calls have arrived instead of sleeping for a fixed time. The
 * fixture starts the bus before each test and, on teardown, stops it and removes both listeners.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QmBase/EventGlobal.h"
#include "sanitizer.h"

namespace {

using namespace std::chrono_literals;

// Records which handler ran, on which thread, in which order.
struct Log {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::string> calls;
  // Holds the thread id of each call, at the same index as the matching entry in calls.
  std::vector<std::thread::id> threads;

  void Add(const std::string& call) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(call);
    threads.push_back(std::this_thread::get_id());
    cv.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> g(lock);
    // Waits up to 10000 ms, passed through ScaledMs, and returns false if fewer than n calls have
    // arrived by then.
    return cv.wait_for(g, std::chrono::milliseconds(testsupport::ScaledMs(10000)), [&] { return calls.size() >= n; });
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
};

struct Listener {
  Listener(Log* log, std::string name) : log(log), name(std::move(name)) {}
  bool OnEvent(const EventSender& s, const Bundle& b) {
    // The "+" marks a call whose bundle carried values, so a test can tell two firings of one
    // event apart.
    log->Add(name + ":" + s.m_strName + (b.m_values.empty() ? "" : "+"));
    return true;
  }
  bool OnSlow(const EventSender&, const Bundle&) {
    entered = true;
    // The sleep keeps the handler running long enough for the test to call removeEventIfThis while
    // the handler is still inside.
    std::this_thread::sleep_for(300ms);
    finished = true;
    return true;
  }
  bool OnRemoveSelf(const EventSender& s, const Bundle&) {
    log->Add(name + ":" + s.m_strName);
    // The handler removes its own connections from inside itself and then fires again from the bus
    // thread. This must not deadlock and must not run this handler a second time.
    EventGlobal::removeEventIfThis(this);
    EventGlobal::fireEvent("FOLLOW_UP");
    return true;
  }
  Log* log;
  std::string name;
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
};

class EventGlobalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(EventGlobal::initEvent(0)); }
  void TearDown() override {
    EventGlobal::uninitEvent(0);
    // Connections outlive a stop, so they are removed here; otherwise they would still point at
    // listeners that are destroyed with this fixture.
    EventGlobal::removeEventIfThis(&a);
    EventGlobal::removeEventIfThis(&b);
  }
  Log log;
  Listener a{&log, "a"};
  Listener b{&log, "b"};
};

TEST_F(EventGlobalTest, FireRunsEachHandlerOnceOnTheBusThread) {
  ASSERT_TRUE(EventGlobal::connectEvent("EV", DM::DMDelegate(&a, &Listener::OnEvent), -1));
  // b is connected after a, but with priority 0, and the expected order below has b run first.
  ASSERT_TRUE(EventGlobal::connectEvent("EV", DM::DMDelegate(&b, &Listener::OnEvent), 0));  // goes first
  EXPECT_FALSE(EventGlobal::connectEvent("EV", DM::DMDelegate(&a, &Listener::OnEvent), -1));  // already there
  EXPECT_FALSE(EventGlobal::connectEvent("", DM::DMDelegate(&a, &Listener::OnEvent), -1));
  EXPECT_FALSE(EventGlobal::connectEvent("EV", DM::DMDelegate(), -1));

  EXPECT_TRUE(EventGlobal::fireEvent("OTHER"));  // nobody listens
  EXPECT_TRUE(EventGlobal::fireEvent("EV"));
  Bundle bundle;
  bundle.Set(L"k", L"v");
  EXPECT_TRUE(EventGlobal::fireEvent("EV", bundle));
  ASSERT_TRUE(log.WaitFor(4));
  // The short pause after the wait gives any unexpected extra call time to arrive before the exact
  // comparison.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log.Calls(), (std::vector<std::string>{"b:EV", "a:EV", "b:EV+", "a:EV+"}));
  for (std::thread::id id : log.threads) EXPECT_NE(id, std::this_thread::get_id());
  // The first and last calls ran on the same thread, so one bus thread served both firings.
  EXPECT_EQ(log.threads[0], log.threads[3]);
}

TEST_F(EventGlobalTest, RemovedObjectsAreNotCalledAndRemovalWaitsForARunningCall) {
  ASSERT_TRUE(EventGlobal::connectEvent("SLOW", DM::DMDelegate(&a, &Listener::OnSlow), -1));
  ASSERT_TRUE(EventGlobal::connectEvent("EV", DM::DMDelegate(&a, &Listener::OnEvent), -1));
  ASSERT_TRUE(EventGlobal::connectEvent("EV", DM::DMDelegate(&b, &Listener::OnEvent), -1));
  ASSERT_TRUE(EventGlobal::fireEvent("SLOW"));
  while (!a.entered) std::this_thread::yield();
  EventGlobal::removeEventIfThis(&a);
  EXPECT_TRUE(a.finished);  // the call in progress ended before the removal returned

  ASSERT_TRUE(EventGlobal::fireEvent("EV"));
  ASSERT_TRUE(log.WaitFor(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log.Calls(), std::vector<std::string>{"b:EV"});
}

TEST_F(EventGlobalTest, HandlerMayRemoveItselfAndFireFromTheBusThread) {
  ASSERT_TRUE(EventGlobal::connectEvent("EV", DM::DMDelegate(&a, &Listener::OnRemoveSelf), -1));
  ASSERT_TRUE(EventGlobal::connectEvent("FOLLOW_UP", DM::DMDelegate(&b, &Listener::OnEvent), -1));
  ASSERT_TRUE(EventGlobal::fireEvent("EV"));
  ASSERT_TRUE(log.WaitFor(2));
  ASSERT_TRUE(EventGlobal::fireEvent("EV"));  // a is gone now
  // The second EV was queued after a was removed, so draining the queue must add nothing to the
  // log.
  EventGlobal::uninitEvent(0);               // drains what was queued
  EXPECT_EQ(log.Calls(), (std::vector<std::string>{"a:EV", "b:FOLLOW_UP"}));
}

TEST_F(EventGlobalTest, StoppedBusDropsEventsAndRestarts) {
  ASSERT_TRUE(EventGlobal::connectEvent("EV", DM::DMDelegate(&a, &Listener::OnEvent), -1));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(EventGlobal::fireEvent("EV"));
  EventGlobal::uninitEvent(0);
  EXPECT_EQ(log.Calls().size(), 50u);  // queued events were delivered before the stop
  EXPECT_FALSE(EventGlobal::fireEvent("EV"));
  EventGlobal::uninitEvent(0);  // stopping twice is harmless
  ASSERT_TRUE(EventGlobal::initEvent(0));
  // Starting a bus that is already running also reports success.
  ASSERT_TRUE(EventGlobal::initEvent(0));
  ASSERT_TRUE(EventGlobal::fireEvent("EV"));  // connections outlive a restart
  ASSERT_TRUE(log.WaitFor(51));
}

}  // namespace
