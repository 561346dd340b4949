// When an idle message loop looks for work before it sleeps, and how a
// module loop thread is scheduled: both give way where the processors are
// short.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../src/message_pump.h"
#include "base/bind.h"
#include "base/thread.h"
#include "base/waitable_event.h"
#include "poll_until.h"
#include "sanitizer.h"

namespace {

using base::internal::BackgroundPolicy;
using base::internal::IdleSpin;
using base::internal::Processors;

// Processors whose runnable threads the test sets.
class FakeProcessors : public Processors {
 public:
  explicit FakeProcessors(int cpus) : Processors(cpus) {}
  int runnable = 0;
  int64_t steal = 0;

 protected:
  int RunnableThreads() override { return runnable; }
  int64_t StealTime() override { return steal; }
};

// Outside the tries of dense traffic, for the next 95 ms.
constexpr int64_t kStart = 1000 * IdleSpin::kTryEvery + 5000;

// Idle periods of the given lengths (us), each |reps| times in turn from
// |*now|; the plan of every period after the first |settle|.
std::vector<int64_t> Plans(IdleSpin* spin, const std::vector<int64_t>& idles, int reps, int settle,
                           int64_t* now) {
  std::vector<int64_t> plans;
  for (int r = 0; r < reps; ++r) {
    for (int64_t idle : idles) {
      const int64_t plan = spin->Plan(*now);
      *now += idle;
      spin->Done(*now);
      if (r * static_cast<int>(idles.size()) >= settle) plans.push_back(plan);
    }
  }
  return plans;
}

TEST(IdleSpin, LooksOnlyWhereWorkComesBackSoon) {
  struct Case {
    const char* traffic;
    std::vector<int64_t> idles;
    bool looks;
  } cases[] = {
      {"back to back", {30}, true},
      {"back to back, slowed now and then", {30, 30, 30, 30, 30, 30, 30, 400}, true},
      {"back to back, now and then two slow exchanges in a row",
       {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 150, 150}, true},
      {"back to back while sleeping on a quiet machine", {70}, true},
      {"an IO thread's request and reply at 5 kHz", {85, 105}, false},
      {"paced at 5 kHz", {190}, false},
      {"paced at 1 kHz", {990}, false},
      {"paced at 100 Hz", {9990}, false},
      {"bursts of two at 1 kHz", {20, 970}, false},
  };
  for (const Case& c : cases) {
    FakeProcessors processors(8);
    IdleSpin spin(&processors);
    int64_t now = kStart;
    for (int64_t plan : Plans(&spin, c.idles, 64, IdleSpin::kWindow, &now))
      ASSERT_EQ(plan > 0, c.looks) << c.traffic;
  }
}

TEST(IdleSpin, ALookLastsNoLongerThanTwiceWhatLookingCaught) {
  for (int64_t caught : {5, 30, 80}) {
    FakeProcessors processors(8);
    IdleSpin spin(&processors);
    int64_t now = kStart;
    for (int64_t plan : Plans(&spin, {caught}, 32, IdleSpin::kWindow, &now)) {
      EXPECT_GT(plan, 0) << caught;
      EXPECT_LE(plan, 2 * caught) << caught;
    }
    // Traffic that turns paced costs a few such looks, then none.
    const std::vector<int64_t> after = Plans(&spin, {990}, 32, 0, &now);
    int64_t looked = 0;
    for (int64_t plan : after) looked += plan;
    EXPECT_LE(looked, 3 * 2 * caught) << caught;
    EXPECT_EQ(after.back(), 0) << caught;
  }
}

TEST(IdleSpin, DenseTrafficTriesAtTheSameMoments) {
  // Dense traffic that does not look yet tries to, in the first part of each
  // period of the monotonic clock, alike in every process.
  FakeProcessors processors(8);
  IdleSpin spin(&processors);
  int64_t now = kStart;
  Plans(&spin, {150}, 16, 0, &now);
  int64_t in_try = kStart - 5000 + IdleSpin::kTryLength - 1;
  EXPECT_GT(Plans(&spin, {150}, 1, 0, &in_try).back(), 0);
  int64_t after_try = kStart - 5000 + IdleSpin::kTryLength;
  EXPECT_EQ(Plans(&spin, {150}, 1, 0, &after_try).back(), 0);
  // Sparse traffic never tries.
  IdleSpin sparse(&processors);
  now = kStart;
  Plans(&sparse, {990}, 16, 0, &now);
  in_try = kStart - 5000 + IdleSpin::kTryLength - 1;
  EXPECT_EQ(Plans(&sparse, {990}, 1, 0, &in_try).back(), 0);
}

TEST(IdleSpin, ARealTimeThreadNeverLooks) {
  std::string skipped;
  std::thread rt([&] {
    sched_param param = {};
    param.sched_priority = 1;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
      skipped = "needs the right to run under SCHED_FIFO";
      return;
    }
    FakeProcessors processors(8);
    IdleSpin spin(&processors);
    int64_t now = kStart;
    for (int64_t plan : Plans(&spin, {30}, 32, 0, &now)) EXPECT_EQ(plan, 0);
  });
  rt.join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST(Processors, LookingNeverHoldsMostOfThemAndNoneOfTwo) {
  for (int cpus = 1; cpus <= 64; ++cpus) {
    FakeProcessors processors(cpus);
    int taken = 0;
    while (taken <= cpus && processors.TakeSlot(0)) ++taken;
    if (cpus <= 2) {
      EXPECT_EQ(taken, 0) << cpus << " cpus";
    }
    // With the thread that has the work, the looking ones leave most
    // processors to others.
    EXPECT_LT(2 * (taken + 1), cpus + 2) << cpus << " cpus";
    if (taken > 0) {
      processors.ReleaseSlot();
      EXPECT_TRUE(processors.TakeSlot(0)) << "a freed place is taken again";
    }
  }
}

TEST(Processors, WhileTheyAreShortNoLoopLooks) {
  // What makes the processors short: more runnable threads than processors,
  // not counting this process's looking threads, or time the hypervisor took.
  struct Case {
    const char* load;
    int runnable;
    int64_t steal;
    bool short_;
  } cases[] = {
      {"a quiet machine", 4, 0, false},
      {"every processor taken", 8, 0, false},
      {"one thread more than processors", 9, 0, true},
      {"steal time", 2, 1, true},
  };
  for (const Case& c : cases) {
    FakeProcessors processors(8);
    int64_t now = 1000000;
    EXPECT_FALSE(processors.Short(now)) << c.load;
    processors.runnable = c.runnable;
    processors.steal = c.steal;
    now += Processors::kCheckEvery;
    EXPECT_EQ(processors.Short(now), c.short_) << c.load;
    EXPECT_EQ(processors.TakeSlot(now), !c.short_) << c.load;
    if (!c.short_) {
      processors.ReleaseSlot();
      continue;
    }
    // Short for a hold, however calm the machine gets meanwhile; then
    // looked at again at once.
    processors.runnable = 2;
    EXPECT_TRUE(processors.Short(now + Processors::kHold - 1)) << c.load;
    EXPECT_FALSE(processors.Short(now + Processors::kHold)) << c.load;
  }

  // This process's looking threads give way: they are not counted.
  FakeProcessors mine(8);
  for (int i = 0; i < mine.cap(); ++i) ASSERT_TRUE(mine.TakeSlot(0));
  mine.runnable = 8 + mine.cap();
  EXPECT_FALSE(mine.Short(Processors::kCheckEvery));
}

// A policy whose changes the test sees, on processors the test sets.
class FakePolicy : public BackgroundPolicy {
 public:
  explicit FakePolicy(Processors* processors) : BackgroundPolicy(processors) {}
  int changes = 0;
  bool refuse = false;

 protected:
  bool SetBatch(bool) override {
    if (refuse) return false;
    ++changes;
    return true;
  }
  bool MayGoBatch() override { return true; }
};

TEST(BackgroundPolicy, BatchWhileTheProcessorsAreFreeAndNormalWhileTheyAreShort) {
  FakeProcessors processors(8);
  FakePolicy policy(&processors);
  policy.Start();
  int64_t now = 1000000;
  policy.Woke(now);
  EXPECT_TRUE(policy.batch());
  policy.Woke(now += 100);
  EXPECT_EQ(policy.changes, 1) << "the policy is set only when it changes";

  processors.runnable = 20;
  policy.Woke(now += Processors::kCheckEvery);
  EXPECT_FALSE(policy.batch());
  processors.runnable = 1;
  policy.Woke(now += Processors::kHold);
  EXPECT_TRUE(policy.batch());
  EXPECT_EQ(policy.changes, 3);

  // A refused change leaves the thread as it is, and is not tried again.
  FakePolicy refused(&processors);
  refused.refuse = true;
  refused.Start();
  refused.Woke(now);
  refused.Woke(now + 1);
  EXPECT_FALSE(refused.batch());
}

// A real thread: under the normal policy while threads keep every processor
// busy; under SCHED_BATCH once the processors are free again.
TEST(BackgroundPolicy, ARealLoopLeavesBatchWhileEveryProcessorIsBusy) {
  if ((sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_OTHER)
    GTEST_SKIP() << "the runner's policy is not SCHED_OTHER, which the loop would keep";
  base::Thread thread("Background");
  base::Thread::Options options;
  options.background = true;
  ASSERT_TRUE(thread.StartWithOptions(options));
  // Each look posts a task, which wakes the loop: a wake-up is where it
  // chooses its policy.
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
  auto wait_for = [&](int wanted) {
    int seen = -1;
    testsupport::PollUntil([&] { return (seen = policy()) == wanted; }, testsupport::ScaledMs(10000));
    return seen;
  };

  // Busy threads on every processor and then some, at the lowest priority
  // so that the other tests of the machine hardly notice.
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < 2 * cpus; ++i)
    busy.emplace_back([&] {
      nice(19);
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  EXPECT_EQ(wait_for(SCHED_OTHER), SCHED_OTHER);
  stop = true;
  for (auto& t : busy) t.join();
  const int calm = wait_for(SCHED_BATCH);
  const bool still_short = Processors::Process().Short(base::TimeTicks::Now().ToInternalValue());
  thread.Stop();
  if (calm != SCHED_BATCH && still_short)
    GTEST_SKIP() << "other work keeps every processor busy: the loop rightly stays off batch";
  EXPECT_EQ(calm, SCHED_BATCH);
}

}  // namespace
