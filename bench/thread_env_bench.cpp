// Round trip of a task posted from one module thread to another that posts
// back (MainThread -> EventThread -> MainThread), against the same hand-off
// done with a mutex and a condition variable between two plain threads.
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
#include "base/time.h"
#include "base/waitable_event.h"

namespace {

typedef std::chrono::steady_clock Clock;

struct Stats {
  double mean_us;
  double p50_us;
  double p99_us;
};

Stats Summarise(std::vector<double>& samples_us) {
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
  PingPong(int rounds) : rounds_(rounds), done_(true, false) { samples_.reserve(rounds); }

  void Start() {
    IPC_ThreadEnviroment::PostTask(THREAD_MAIN, FROM_HERE,
                                   base::Bind(&PingPong::Ping, base::Unretained(this)));
  }
  void Wait() { done_.Wait(); }
  std::vector<double>& samples() { return samples_; }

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
    samples_.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start_).count());
    if (static_cast<int>(samples_.size()) >= rounds_)
      done_.Signal();
    else
      Ping();
  }

  const int rounds_;
  base::WaitableEvent done_;
  Clock::time_point start_;
  std::vector<double> samples_;
};

std::vector<double> MeasureModule(int rounds) {
  scoped_refptr<IPC_ThreadEnviroment> env(new IPC_ThreadEnviroment);
  env->Init();
  PingPong pp(rounds);
  pp.Start();
  pp.Wait();
  env->Stop();
  return pp.samples();
}

std::vector<double> MeasureBaseline(int rounds) {
  std::mutex lock;
  std::condition_variable cv;
  int turn = 0;  // 0: the starter's, 1: the echo's
  bool stop = false;
  std::thread echo([&] {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      cv.wait(hold, [&] { return turn == 1 || stop; });
      if (stop)
        return;
      turn = 0;
      cv.notify_all();
    }
  });
  std::vector<double> samples;
  samples.reserve(rounds);
  std::thread starter([&] {
    std::unique_lock<std::mutex> hold(lock);
    for (int i = 0; i < rounds; ++i) {
      const Clock::time_point start = Clock::now();
      turn = 1;
      cv.notify_all();
      cv.wait(hold, [&] { return turn == 0; });
      samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    stop = true;
    cv.notify_all();
  });
  starter.join();
  echo.join();
  return samples;
}

void Print(const char* name, const Stats& s) {
  printf("%-34s mean %8.2f us   p50 %8.2f us   p99 %8.2f us\n", name, s.mean_us, s.p50_us,
         s.p99_us);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 20000;
  if (rounds < 1) {
    fprintf(stderr, "usage: %s [round_trips >= 1]\n", argv[0]);
    return 2;
  }
  // Warm both paths, then measure them alternately.
  MeasureModule(std::min(rounds, 1000));
  MeasureBaseline(std::min(rounds, 1000));
  std::vector<double> module = MeasureModule(rounds);
  std::vector<double> baseline = MeasureBaseline(rounds);
  const Stats m = Summarise(module);
  const Stats b = Summarise(baseline);

  printf("cross-thread round trip, %d round trips each\n", rounds);
  Print("module (MainThread<->EventThread)", m);
  Print("baseline (mutex + condvar)", b);
  printf("ratio module/baseline: mean %.2f   p50 %.2f   p99 %.2f\n", m.mean_us / b.mean_us,
         m.p50_us / b.p50_us, m.p99_us / b.p99_us);
  return 0;
}
