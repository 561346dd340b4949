// How a background loop thread is scheduled.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../src/message_pump.h"
#include "base/bind.h"
#include "base/thread.h"
#include "base/waitable_event.h"

namespace {

using base::internal::BackgroundPolicy;

// A policy whose run delay the test sets and whose policy changes it counts.
class FakePolicy : public BackgroundPolicy {
 public:
  int64_t run_delay = 0;  // < 0: unreadable
  bool refuse = false;
  int changes = 0;

  // |wakes| wake-ups, |gap| us apart from |*now|, each of which waited |wait|.
  void Wakes(int wakes, int64_t wait, int64_t* now, int64_t gap = 1000) {
    for (int i = 0; i < wakes; ++i) {
      *now += gap;
      run_delay += wait;
      Woke(*now);
    }
  }

 protected:
  int64_t RunDelay() override { return run_delay; }
  bool SetBatch(bool) override {
    if (refuse) return false;
    ++changes;
    return true;
  }
};

constexpr int kEvery = BackgroundPolicy::kSampleEvery;
constexpr int64_t kSlow = 4 * BackgroundPolicy::kSlowWake;
constexpr int64_t kFast = BackgroundPolicy::kSlowWake / 4;

TEST(BackgroundPolicy, GivesUpBatchWhereWakeUpsWaitAndTriesAgainEverLessOften) {
  FakePolicy p;
  int64_t now = 0;
  p.Start(now);
  ASSERT_TRUE(p.batch());
  // Short waits, and one long one that falls between the samples, keep it.
  p.Wakes(10 * kEvery, kFast, &now);
  p.Wakes(kEvery / 2, 0, &now);
  p.Wakes(1, kSlow, &now);
  p.Wakes(kEvery, 0, &now);
  EXPECT_TRUE(p.batch());
  EXPECT_EQ(p.changes, 1);

  // Long waits: the normal policy within one sample, for 1 s.
  p.Wakes(kEvery, kSlow, &now);
  ASSERT_FALSE(p.batch());
  const int64_t off_at = now;
  EXPECT_EQ(p.hold(), 1000000);
  const int64_t first = p.hold();
  while (!p.batch() && now - off_at < 100 * BackgroundPolicy::kFirstHold) p.Wakes(1, kSlow, &now, 10000);
  EXPECT_TRUE(p.batch());
  EXPECT_GE(now - off_at, first);

  // Still slow at once: each try is followed by a hold twice as long, up to
  // 25.6 s.
  const int64_t holds[] = {2000000,  4000000,  8000000,  16000000, 25600000, 25600000,
                           25600000, 25600000, 25600000, 25600000, 25600000, 25600000};
  int64_t last = first;
  for (int64_t expected : holds) {
    p.Wakes(kEvery, kSlow, &now);
    ASSERT_FALSE(p.batch());
    EXPECT_EQ(p.hold(), expected);
    last = p.hold();
    now += last;
    p.Wakes(1, kSlow, &now);
    ASSERT_TRUE(p.batch());
  }

  // A batch run longer than the hold before it halves the next one.
  p.Wakes(1, 0, &now, last + 1);
  p.Wakes(kEvery, kSlow, &now);
  EXPECT_FALSE(p.batch());
  EXPECT_EQ(p.hold(), 12800000);
}

TEST(BackgroundPolicy, StaysNormalWhereItCannotWatchOrIsRefused) {
  {
    FakePolicy p;  // no run delay to read
    p.run_delay = -1;
    p.Start(0);
    EXPECT_FALSE(p.batch());
    EXPECT_EQ(p.changes, 0);
  }
  {
    FakePolicy p;  // the policy is refused
    p.refuse = true;
    p.Start(0);
    EXPECT_FALSE(p.batch());
  }
  {
    FakePolicy p;  // the run delay becomes unreadable
    int64_t now = 0;
    p.Start(now);
    p.run_delay = -1000000;
    p.Wakes(kEvery, 0, &now);
    EXPECT_FALSE(p.batch());
    const int changes = p.changes;
    p.Wakes(100 * kEvery, 0, &now, BackgroundPolicy::kLongestHold);
    EXPECT_FALSE(p.batch());
    EXPECT_EQ(p.changes, changes);
  }
}

// A real thread: under SCHED_BATCH while its wake-ups find a processor; under
// the normal policy once they wait behind threads that keep every processor
// busy; back under SCHED_BATCH a while after those stop.
TEST(BackgroundPolicy, ARealLoopLeavesBatchWhileEveryProcessorIsBusy) {
  base::Thread thread("Background");
  base::Thread::Options options;
  options.background = true;
  ASSERT_TRUE(thread.StartWithOptions(options));
  auto policy = [&] {
    std::atomic<int> seen{-1};
    base::WaitableEvent done(false, false);
    thread.message_loop()->PostTask(FROM_HERE, base::Bind([&] {
      seen.store(sched_getscheduler(0));
      done.Signal();
    }));
    done.Wait();
    return seen.load();
  };
  EXPECT_EQ(policy(), SCHED_BATCH);

  // Busy threads on every processor, at the lowest priority so the other
  // tests of the machine hardly notice: a woken batch thread still waits
  // behind one for the next tick.
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cpus; ++i)
    busy.emplace_back([&] {
      nice(19);
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int seen = SCHED_BATCH;
  while (seen == SCHED_BATCH && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    seen = policy();
  }
  stop = true;
  for (auto& t : busy) t.join();
  EXPECT_EQ(seen, SCHED_OTHER);

  const auto back = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (seen != SCHED_BATCH && std::chrono::steady_clock::now() < back) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seen = policy();
  }
  EXPECT_EQ(seen, SCHED_BATCH);
  thread.Stop();
}

}  // namespace
