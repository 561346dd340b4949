// Round trip of a task posted from one module thread to another that posts
// back (MainThread -> EventThread -> MainThread), against the same hand-off
// done with a mutex and a condition variable between two plain threads.
// The two are measured in alternating blocks so that both see the same load.
//
//   bench_thread_env [round_trips]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "IPC_ThreadEnviroment.h"
#include "base/bind.h"
#include "base/waitable_event.h"

namespace {

typedef std::chrono::steady_clock Clock;

double MicrosSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Stats {
  double mean_us;
  double p50_us;
  double p99_us;
};

Stats Summarise(std::vector<double> samples_us) {
  std::sort(samples_us.begin(), samples_us.end());
  double sum = 0;
  for (double v : samples_us)
    sum += v;
  const size_t n = samples_us.size();
  return Stats{sum / n, samples_us[n / 2], samples_us[std::min(n - 1, n * 99 / 100)]};
}

// The module side: each round trip starts on MainThread, hops to EventThread
// and comes back.
class PingPong {
 public:
  PingPong() : done_(false, false), remaining_(0) {}

  void RunBlock(int rounds, std::vector<double>* samples) {
    samples_ = samples;
    remaining_ = rounds;
    IPC_ThreadEnviroment::PostTask(THREAD_MAIN, FROM_HERE,
                                   base::Bind(&PingPong::Ping, base::Unretained(this)));
    done_.Wait();
  }

 private:
  void Ping() {
    start_ = Clock::now();
    IPC_ThreadEnviroment::PostTask(THREAD_EVENT, FROM_HERE,
                                   base::Bind(&PingPong::Pong, base::Unretained(this)));
  }
  void Pong() {
    IPC_ThreadEnviroment::PostTask(THREAD_MAIN, FROM_HERE,
                                   base::Bind(&PingPong::Back, base::Unretained(this)));
  }
  void Back() {
    samples_->push_back(MicrosSince(start_));
    if (--remaining_ > 0)
      Ping();
    else
      done_.Signal();
  }

  base::WaitableEvent done_;
  int remaining_;  // MainThread only while a block runs
  Clock::time_point start_;
  std::vector<double>* samples_;
};

// The baseline: the calling thread hands a turn to an echo thread and waits
// for it to come back.
class HandOff {
 public:
  HandOff() : turn_(0), stop_(false), echo_([this] { Echo(); }) {}
  ~HandOff() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    cv_.notify_all();
    echo_.join();
  }

  // Each side notifies after releasing the lock, so the woken side does not
  // block on it at once: the best form of the plain hand-off.
  void RunBlock(int rounds, std::vector<double>* samples) {
    for (int i = 0; i < rounds; ++i) {
      const Clock::time_point start = Clock::now();
      {
        std::lock_guard<std::mutex> hold(lock_);
        turn_ = 1;
      }
      cv_.notify_one();
      {
        std::unique_lock<std::mutex> hold(lock_);
        cv_.wait(hold, [this] { return turn_ == 0; });
      }
      samples->push_back(MicrosSince(start));
    }
  }

 private:
  void Echo() {
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(lock_);
        cv_.wait(hold, [this] { return turn_ == 1 || stop_; });
        if (stop_)
          return;
        turn_ = 0;
      }
      cv_.notify_one();
    }
  }

  std::mutex lock_;
  std::condition_variable cv_;
  int turn_;  // 0: the caller's, 1: the echo's
  bool stop_;
  std::thread echo_;
};

void Print(const char* name, const Stats& s) {
  printf("%-34s mean %8.2f us   p50 %8.2f us   p99 %8.2f us\n", name, s.mean_us, s.p50_us,
         s.p99_us);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 20000;
  if (rounds < 1) {
    fprintf(stderr, "usage: %s [round_trips >= 1]\n", argv[0]);
    return 2;
  }
  scoped_refptr<IPC_ThreadEnviroment> env(new IPC_ThreadEnviroment);
  if (!env->Init()) {
    fprintf(stderr, "the module threads did not start\n");
    return 1;
  }
  {
    PingPong module;
    HandOff baseline;
    std::vector<double> warm, module_us, baseline_us;
    module.RunBlock(std::min(rounds, 500), &warm);
    baseline.RunBlock(std::min(rounds, 500), &warm);

    const int kBlocks = 10;
    for (int b = 0; b < kBlocks; ++b) {
      const int n = rounds / kBlocks + (b < rounds % kBlocks ? 1 : 0);
      if (n == 0)
        continue;
      module.RunBlock(n, &module_us);
      baseline.RunBlock(n, &baseline_us);
    }
    const Stats m = Summarise(module_us);
    const Stats s = Summarise(baseline_us);
    printf("cross-thread round trip, %d round trips each\n", rounds);
    Print("module (MainThread<->EventThread)", m);
    Print("baseline (mutex + condvar)", s);
    printf("ratio module/baseline: mean %.2f   p50 %.2f   p99 %.2f\n", m.mean_us / s.mean_us,
           m.p50_us / s.p50_us, m.p99_us / s.p99_us);
  }
  env->Stop();
  return 0;
}
