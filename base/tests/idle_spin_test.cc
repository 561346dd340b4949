// When an idle message loop spins before it sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../src/message_pump.h"

namespace {

using base::internal::IdleSpin;

// Outside the tries of dense traffic, for the next 95 ms.
constexpr int64_t kStart = 1000 * IdleSpin::kTryEvery + 5000;

// Idle periods of the given lengths (us), each |reps| times in turn from
// |now|; the plan of every period after the first |settle|.
std::vector<int64_t> Plans(IdleSpin* spin, const std::vector<int64_t>& idles, int reps,
                           int settle, int64_t now = kStart) {
  std::vector<int64_t> plans;
  for (int r = 0; r < reps; ++r) {
    for (int64_t idle : idles) {
      const int64_t plan = spin->Plan(now);
      now += idle;
      spin->Done(now);
      if (r * static_cast<int>(idles.size()) >= settle)
        plans.push_back(plan);
    }
  }
  return plans;
}

TEST(IdleSpin, SpinsOnlyWhereWorkComesBackSoon) {
  struct Case {
    const char* traffic;
    std::vector<int64_t> idles;
    bool spins;
  } cases[] = {
      {"back to back", {30}, true},
      {"back to back, slowed now and then", {30, 30, 30, 30, 30, 30, 30, 400}, true},
      {"back to back, now and then four slow exchanges in a row",
       {30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
        30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 150, 150, 150, 150},
       true},
      {"back to back while sleeping on a quiet machine", {70}, true},
      {"an IO thread's request and reply at 5 kHz", {85, 105}, false},
      {"paced at 5 kHz", {190}, false},
      {"paced at 1 kHz", {990}, false},
      {"paced at 100 Hz", {9990}, false},
      {"bursts of two at 1 kHz", {20, 970}, false},
  };
  for (const Case& c : cases) {
    IdleSpin::Shared shared(8);
    IdleSpin spin(&shared);
    for (int64_t plan : Plans(&spin, c.idles, 64, IdleSpin::kWindow))
      ASSERT_EQ(plan > 0, c.spins) << c.traffic;
  }

  // Dense traffic that does not yet spin tries to, at the same moments in
  // every process.
  {
    IdleSpin::Shared shared(8);
    IdleSpin spin(&shared);
    Plans(&spin, {150}, 16, 0);
    EXPECT_EQ(Plans(&spin, {150}, 1, 0, kStart - 5000 + IdleSpin::kTryLength - 1).back(),
              IdleSpin::kSpinLimit);
    EXPECT_EQ(Plans(&spin, {150}, 1, 0, kStart - 5000 + IdleSpin::kTryLength).back(), 0);
  }

  // A transfer under way looks for its next piece whatever came before, once.
  {
    IdleSpin::Shared shared(8);
    IdleSpin spin(&shared);
    Plans(&spin, {990}, 16, 0);
    spin.ExpectSoon();
    EXPECT_EQ(Plans(&spin, {990, 990}, 1, 0), (std::vector<int64_t>{IdleSpin::kSpinLimit, 0}));
  }

  // Traffic that turns paced stops the spin within the 32 periods
  // remembered, and from the second long period on each look that finds
  // nothing halves the next one: the looks cost at most four whole ones
  // instead of a dozen. Back-to-back traffic after that looks for the whole
  // limit again.
  for (int64_t paced : {990, 9990}) {
    IdleSpin::Shared shared(8);
    IdleSpin spin(&shared);
    Plans(&spin, {30}, 64, 0);
    const std::vector<int64_t> after = Plans(&spin, {paced}, 32, 0);
    EXPECT_EQ(after.back(), 0) << paced;
    EXPECT_EQ(after[0], IdleSpin::kSpinLimit) << paced;
    int64_t looked = 0;
    for (int64_t plan : after) looked += plan;
    EXPECT_LE(looked, 4 * IdleSpin::kSpinLimit) << paced;
    EXPECT_EQ(Plans(&spin, {30}, 16, IdleSpin::kWindow).back(), IdleSpin::kSpinLimit) << paced;
  }
}

TEST(IdleSpin, FewThreadsSpinAtOnceAndNoneOnTwoProcessors) {
  for (int cpus : {1, 2, 3, 8, 64}) {
    IdleSpin::Shared shared(cpus);
    const int cap = (cpus - 1) / 2;
    for (int i = 0; i < cap; ++i)
      ASSERT_TRUE(shared.TakeSlot(0)) << cpus << " cpus, slot " << i;
    EXPECT_FALSE(shared.TakeSlot(0)) << cpus << " cpus";
    if (cap > 0) {
      shared.ReleaseSlot();
      EXPECT_TRUE(shared.TakeSlot(0)) << cpus << " cpus";
    }
  }
}

}  // namespace
