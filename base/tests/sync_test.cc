/*
 * Tests the WaitableEvent timed wait, AtExitManager's callback order, LazyInstance's single
 * construction under concurrent first use, and BusyCount's waiting. Each test builds its own
 * objects, except LazyInstance, which uses the global g_built and so expects it not yet created.
 * The BusyCount test reads the waiter thread's scheduler state from /proc to tell a sleeping wait
 * from a spinning one.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/at_exit.h"
#include "base/busy_count.h"
#include "base/lazy_instance.h"
#include "base/platform_thread.h"
#include "base/time.h"
#include "base/waitable_event.h"
#include "poll_until.h"
#include "sanitizer.h"

namespace {

// One row: the event's reset mode and starting state, the wait in microseconds, the expected
// result, whether the event is still signaled afterwards, and the least time the wait may take.
struct TimedWaitCase {
  const char* name;
  bool manual_reset;
  bool signaled;
  int64 wait_us;
  bool expect;
  bool expect_still_signaled;
  int64 min_elapsed_ms;
};

TEST(WaitableEvent, TimedWaitTable) {
  const TimedWaitCase cases[] = {
      {"manual, signalled, stays signalled", true, true, 1000, true, true, 0},
      {"auto, signalled, consumed by the wait", false, true, 1000, true, false, 0},
      {"unsignalled, times out after the limit", true, false, 30000, false, false, 30},
      {"1 us is rounded up to a whole millisecond", false, false, 1, false, false, 1},
      {"zero only tests", true, false, 0, false, false, 0},
      {"negative only tests", true, true, -5000, true, true, 0},
  };
  for (const TimedWaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    base::WaitableEvent event(c.manual_reset, c.signaled);
    const base::TimeTicks start = base::TimeTicks::Now();
    EXPECT_EQ(event.TimedWait(base::TimeDelta::FromMicroseconds(c.wait_us)), c.expect);
    // Only a lower bound is checked, so a slow machine cannot fail a row by taking longer.
    EXPECT_GE((base::TimeTicks::Now() - start).InMilliseconds(), c.min_elapsed_ms);
    // A successful wait on an auto-reset event consumes the signal, so that row expects false here
    // while the manual rows keep it.
    EXPECT_EQ(event.IsSignaled(), c.expect_still_signaled);
  }
}

TEST(WaitableEvent, SignalFromAnotherThreadEndsTheWaitEarly) {
  base::WaitableEvent event(false, false);
  std::thread signaler([&] {
    base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(20));
    event.Signal();
  });
  const base::TimeTicks start = base::TimeTicks::Now();
  EXPECT_TRUE(event.TimedWait(base::TimeDelta::FromSeconds(30)));
  // The 30 s limit is only a ceiling; finishing below it shows the Signal, not the timeout, ended
  // the wait.
  EXPECT_LT((base::TimeTicks::Now() - start).InSecondsF(), 30.0);
  signaler.join();
  EXPECT_FALSE(event.IsSignaled());  // auto reset
}

// RecordExit gets only a void*, so the order vector is reached through this global, set before any
// callback is registered.
std::vector<int>* g_exit_order = nullptr;
void RecordExit(void* value) {
  // The integer was passed as the pointer value itself; intptr_t carries it back without loss.
  g_exit_order->push_back(static_cast<int>(reinterpret_cast<intptr_t>(value)));
}

TEST(AtExitManager, RunsCallbacksLastFirst) {
  std::vector<int> order;
  g_exit_order = &order;
  {
    base::AtExitManager manager;
    for (intptr_t i = 1; i <= 3; ++i)
      EXPECT_TRUE(base::AtExitManager::RegisterCallback(&RecordExit, reinterpret_cast<void*>(i)));
  }
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  EXPECT_FALSE(base::AtExitManager::RegisterCallback(&RecordExit, nullptr));  // none left
}

struct Built {
  static std::atomic<int> constructions;
  Built() {
    ++constructions;
    base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(5));  // widen the race
  }
  int value = 7;
};
std::atomic<int> Built::constructions{0};
base::LazyInstance<Built>::Leaky g_built = LAZY_INSTANCE_INITIALIZER;

TEST(LazyInstance, ConcurrentFirstUseBuildsOnce) {
  EXPECT_FALSE(g_built.IsCreated());
  std::vector<std::thread> threads;
  std::atomic<int> sum{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { sum += g_built.Get().value; });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(Built::constructions.load(), 1);
  // Eight threads each add value 7, so 56 shows every thread read a fully built object.
  EXPECT_EQ(sum.load(), 56);
  EXPECT_TRUE(g_built.IsCreated());
}

// The scheduler's state of one of this process's threads ('R' running or
// runnable, 'S' asleep), or 0.
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The thread name in parentheses may itself hold ')' or spaces, so the last ')' is used; the
  // state is two characters on, e.g. "123 (worker) S 1" gives 'S'. A missing file or short line
  // yields 0.
  const size_t end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && end_of_name + 2 < line.size() ? line[end_of_name + 2]
                                                                            : 0;
}

// Two operations in progress: a waiter sleeps in the kernel (it would show
// as running if it spun or yielded) until the last of them has left.
TEST(BusyCount, AWaiterSleepsUntilTheLastOperationLeaves) {
  base::BusyCount count;
  count.Enter();
  count.Enter();
  std::atomic<pid_t> waiter_tid{0};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    waiter_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    count.WaitUntilIdle();
    returned = true;
  });
  const auto asleep = [&] {
    // waiter_tid stays 0 until the thread has started, and the poll must not read /proc for tid 0.
    return testsupport::PollUntil([&] { return waiter_tid && ThreadState(waiter_tid) == 'S'; },
                                  testsupport::ScaledMs(10000));
  };
  EXPECT_TRUE(asleep());
  count.Leave();
  // One of the two operations is still in progress, so the waiter must stay asleep.
  EXPECT_TRUE(count.busy());
  EXPECT_TRUE(asleep());
  EXPECT_FALSE(returned);
  count.Leave();
  // join returns only once the second Leave has woken the waiter.
  waiter.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(count.busy());
  count.WaitUntilIdle();  // nothing in progress: returns at once
}

}  // namespace
