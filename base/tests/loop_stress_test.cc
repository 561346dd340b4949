// Many threads post through every path (straight to a loop, through a proxy,
// in batches, delayed, from tasks and from destructors of refused tasks)
// while poster threads come and go and the target loops stop and start
// again. Nothing may deadlock, every accepted immediate post outside a batch
// runs exactly once, every poster's posts to one loop run in posting order,
// and every task is run or destroyed.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "sanitizer.h"
#include "tracked.h"

#include "base/bind.h"
#include "base/message_loop.h"
#include "base/message_loop_proxy.h"
#include "base/thread.h"

namespace {

// Ends a run that no longer moves: a deadlock shows as an abort with its
// name, not as the test runner's time-out.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> hold(lock_);
          if (!done_cv_.wait_for(hold, limit, [this] { return done_; })) {
            std::fprintf(stderr, "loop stress: no end after %lld ms: a post is stuck\n",
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

std::atomic<int> g_next_poster{0};
std::atomic<long> g_out_of_order{0};
std::atomic<long> g_ran_twice{0};

// Each posting thread has an id and numbers its posts.
struct PosterId {
  int id = g_next_poster++;
  long seq = 0;
};
thread_local PosterId t_poster;

// What one task carries. It checks, on the loop that runs it, that its
// poster's posts come in order; the map is the loop thread's own, so a
// restarted loop starts afresh.
struct Stamp {
  int poster;
  long seq;
  bool ordered;  // an immediate post: order is promised
  std::shared_ptr<std::atomic<int>> runs;  // a direct post: counted
};
thread_local std::unordered_map<int, long> t_last_seen;

// The run counts of accepted posts made outside batches.
std::mutex& accepted_lock() {
  static std::mutex lock;
  return lock;
}
std::vector<std::shared_ptr<std::atomic<int>>>& accepted() {
  static std::vector<std::shared_ptr<std::atomic<int>>> runs;
  return runs;
}

class Targets;
void RunStamped(Targets* targets, Stamp stamp, scoped_refptr<Tracked>);

// Target loops that a controller stops and starts again; posters reach
// them through proxies taken under a lock and used outside it.
class Targets {
 public:
  static constexpr int kCount = 4;

  Targets() {
    for (int i = 0; i < kCount; ++i) Start(i);
  }
  ~Targets() {
    for (int i = 0; i < kCount; ++i) Stop(i);
  }

  scoped_refptr<base::MessageLoopProxy> Proxy(int i) {
    std::lock_guard<std::mutex> hold(lock_);
    return proxies_[i];
  }
  void Restart(int i) {
    Stop(i);
    Start(i);
  }

  // Posts one task to target |i| by |path|; from loop threads too.
  void PostOne(int i, int path, std::mt19937* rng);

 private:
  void Start(int i) {
    auto thread = std::make_unique<base::Thread>("Target");
    base::Thread::Options options(i % 2 ? base::MessageLoop::TYPE_IO : base::MessageLoop::TYPE_DEFAULT, 0);
    ASSERT_TRUE(thread->StartWithOptions(options));
    std::lock_guard<std::mutex> hold(lock_);
    proxies_[i] = thread->message_loop_proxy();
    threads_[i] = std::move(thread);
  }
  void Stop(int i) {
    std::unique_ptr<base::Thread> thread;
    {
      std::lock_guard<std::mutex> hold(lock_);
      thread = std::move(threads_[i]);
    }
    // Stopped outside the lock: its last tasks post through Proxy().
    if (thread) thread->Stop();
  }

  std::mutex lock_;
  std::unique_ptr<base::Thread> threads_[kCount];
  scoped_refptr<base::MessageLoopProxy> proxies_[kCount];
};

enum Path { kProxy, kDelayed, kBatch, kForward, kReposting, kPaths };

void Targets::PostOne(int i, int path, std::mt19937* rng) {
  scoped_refptr<base::MessageLoopProxy> proxy = Proxy(i);
  if (!proxy) return;
  switch (path) {
    case kProxy:
    case kForward: {
      // Forwarded posts may be made inside a task's batch, which the loop
      // may stop before it goes: only posts straight from posters count.
      Stamp stamp{t_poster.id, ++t_poster.seq, true,
                  path == kProxy ? std::make_shared<std::atomic<int>>(0) : nullptr};
      std::shared_ptr<std::atomic<int>> runs = stamp.runs;
      const bool queued = proxy->PostTask(
          FROM_HERE, base::Bind(&RunStamped, this, stamp, make_scoped_refptr(new Tracked)));
      // Accepted outside a batch: the loop runs it before it stops. Checked
      // when the target is stopped, at the end.
      if (queued && runs) {
        std::lock_guard<std::mutex> hold(accepted_lock());
        accepted().push_back(runs);
      }
      break;
    }
    case kDelayed: {
      Stamp stamp{t_poster.id, ++t_poster.seq, false, nullptr};
      proxy->PostDelayedTask(FROM_HERE, base::Bind(&RunStamped, this, stamp, make_scoped_refptr(new Tracked)),
                             base::TimeDelta::FromMicroseconds((*rng)() % 2000));
      break;
    }
    case kBatch: {
      base::ScopedPostBatch batch;
      const int n = 1 + int((*rng)() % 150);
      for (int k = 0; k < n; ++k) {
        const int to = int((*rng)() % kCount);
        scoped_refptr<base::MessageLoopProxy> p = Proxy(to);
        if (!p) continue;
        Stamp stamp{t_poster.id, ++t_poster.seq, true, nullptr};
        p->PostTask(FROM_HERE, base::Bind(&RunStamped, this, stamp, make_scoped_refptr(new Tracked)));
      }
      break;
    }
    case kReposting: {
      scoped_refptr<PostsWhenDestroyed> last(new PostsWhenDestroyed(Proxy(int((*rng)() % kCount))));
      proxy->PostTask(FROM_HERE, base::Bind(&PostsWhenDestroyed::Touch, std::move(last)));
      break;
    }
  }
}

void RunStamped(Targets* targets, Stamp stamp, scoped_refptr<Tracked>) {
  if (stamp.runs && stamp.runs->fetch_add(1) != 0) ++g_ran_twice;
  if (stamp.ordered) {
    long& last = t_last_seen[stamp.poster];
    if (stamp.seq <= last) ++g_out_of_order;
    last = stamp.seq;
  }
  // Some tasks pass work on from the loop thread, in a batch of their own
  // now and then, as the IO thread does.
  if (stamp.seq % 7 == 0) {
    thread_local std::mt19937 rng(std::random_device{}());
    if (stamp.seq % 21 == 0) {
      base::ScopedPostBatch batch;
      for (int k = 0; k < 3; ++k) targets->PostOne(int(rng() % Targets::kCount), kForward, &rng);
    } else {
      targets->PostOne(int(rng() % Targets::kCount), kForward, &rng);
    }
  }
}

TEST(LoopStress, PostsThroughEveryPathWhileThreadsAndLoopsComeAndGo) {
  Watchdog watchdog(std::chrono::milliseconds(testsupport::ScaledMs(120000)));
  const int live_before = Tracked::live;
  {
    Targets targets;
    // Posts straight to a loop that lives through the whole run.
    base::Thread anchor("Anchor");
    ASSERT_TRUE(anchor.Start());
    std::atomic<long> anchor_runs{0}, anchor_posts{0};

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::ScaledMs(2000));
    std::atomic<bool> stop{false};
    std::thread controller([&] {
      std::mt19937 rng(1);
      while (!stop) {
        targets.Restart(int(rng() % Targets::kCount));
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
      }
    });
    auto poster = [&](unsigned seed) {
      std::mt19937 rng(seed);
      for (int op = 0; op < 3000 && !stop; ++op) {
        if (op % 10 == 0) {
          ++anchor_posts;
          anchor.message_loop()->PostTask(FROM_HERE, base::Bind([&anchor_runs] { ++anchor_runs; }));
        }
        targets.PostOne(int(rng() % Targets::kCount), int(rng() % kPaths), &rng);
      }
    };
    // Waves of posters: each ends while the next one posts.
    std::vector<std::thread> previous;
    for (unsigned wave = 0; std::chrono::steady_clock::now() < until; ++wave) {
      std::vector<std::thread> current;
      for (unsigned p = 0; p < 6; ++p) current.emplace_back(poster, wave * 16 + p);
      for (std::thread& t : previous) t.join();
      previous = std::move(current);
    }
    stop = true;
    for (std::thread& t : previous) t.join();
    controller.join();
    anchor.Stop();
    EXPECT_EQ(anchor_runs.load(), anchor_posts.load()) << "a post straight to a loop was lost";
  }
  EXPECT_EQ(g_out_of_order.load(), 0) << "a poster's tasks ran out of order";
  EXPECT_EQ(g_ran_twice.load(), 0);
  for (const std::shared_ptr<std::atomic<int>>& runs : accepted())
    EXPECT_EQ(runs->load(), 1) << "an accepted post did not run";
  EXPECT_EQ(Tracked::live, live_before) << "a task was neither run nor destroyed";
}

}  // namespace
