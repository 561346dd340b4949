/*
 * Starts and stops the module's three threads and posts work to them through
 * IPC_ThreadEnviroment's static functions. Those functions find the threads by id and fail while
 * the environment is stopped. The tests check how Init and Stop behave when repeated, thread
 * names, inherited scheduling, delayed and waited posts, and the order in which Stop ends the
 * threads. Each test gets a fresh environment from the fixture, and the destructor stops it. The
 * scheduling cases run on a separate thread that stands in for the host.
 */
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tracked.h"

#include "IPC_Thread.h"
#include "IPC_ThreadEnviroment.h"
#include "IPC_ThreadMsgLoopProxy.h"
#include "IPC_ThreadTaskRecord.h"
#include "base/bind.h"
#include "base/platform_thread.h"
#include "base/waitable_event.h"
#include "sanitizer.h"

namespace {

// Tests use these ids as indices into arrays of three (kNames, on[3]), so they rely on the ids
// being 0, 1 and 2 in this order.
const int kAllIds[] = {THREAD_MAIN, THREAD_IO, THREAD_EVENT};


void Noop() {}

void SetFlag(std::atomic<bool>* flag) {
  flag->store(true);
}

// Sixteen bytes is the Linux limit for a thread name including its terminator, and
// pthread_getname_np fails on a smaller buffer.
std::string CurrentThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// The destructor calls Stop so that a test which fails while the threads run does not leave them
// running into the next test.
class ThreadEnvTest : public ::testing::Test {
 protected:
  ThreadEnvTest() : env_(new IPC_ThreadEnviroment) {}
  ~ThreadEnvTest() override { env_->Stop(); }

  // Runs |fn| on module thread |id| and waits for it.
  template <typename F>
  bool RunOn(int id, F fn) {
    // Fails on timeout or when the environment is not running; the limit here is 30000 ms.
    return IPC_ThreadEnviroment::PostTaskAndWait(id, FROM_HERE, base::Bind(fn), 30000);
  }

  scoped_refptr<IPC_ThreadEnviroment> env_;
};

// A second Init while running must return true without starting new threads, which the unchanged
// MainThread id shows. Stop on an environment that is already stopped also returns true.
TEST_F(ThreadEnvTest, InitTwiceStartsOnceAndStopIsIdempotent) {
  EXPECT_TRUE(env_->Stop());  // stopped: nothing to do
  ASSERT_TRUE(env_->Init());
  base::PlatformThreadId first = 0, second = 0;
  ASSERT_TRUE(RunOn(THREAD_MAIN, [&] { first = base::PlatformThread::CurrentId(); }));
  EXPECT_TRUE(env_->Init());
  ASSERT_TRUE(RunOn(THREAD_MAIN, [&] { second = base::PlatformThread::CurrentId(); }));
  EXPECT_EQ(first, second);
  EXPECT_TRUE(env_->Stop());
  EXPECT_TRUE(env_->Stop());
}

TEST_F(ThreadEnvTest, PostsFailWhileStoppedAndThreadsCarryTheirNamesAndPolicyAfterRestart) {
  const char* const kNames[] = {"MainThread", "IOThread", "EventThread"};
  // Two rounds check that a restart after Stop gives the names again and that posts fail again
  // once stopped.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int id : kAllIds) {
      EXPECT_FALSE(IPC_ThreadEnviroment::PostTask(id, FROM_HERE, base::Bind(&Noop)));
      EXPECT_FALSE(IPC_ThreadEnviroment::PostDelayedTask(id, FROM_HERE, base::Bind(&Noop), 1));
    }
    // Argument 0 means the calling thread, so this is the test thread's own policy, compared after
    // Init.
    const int mine = sched_getscheduler(0);
    ASSERT_TRUE(env_->Init());
    for (int id : kAllIds) {
      std::string name;
      ASSERT_TRUE(RunOn(id, [&] { name = CurrentThreadName(); }));
      EXPECT_EQ(name, kNames[id]);
    }
    // Starting the threads leaves the caller's own thread as it was.
    EXPECT_EQ(sched_getscheduler(0), mine);
    EXPECT_TRUE(env_->Stop());
  }
  // Ids outside the table never post.
  ASSERT_TRUE(env_->Init());
  // 3 is one past the last id and -1 is below the first, so neither names a thread.
  EXPECT_FALSE(IPC_ThreadEnviroment::PostTask(3, FROM_HERE, base::Bind(&Noop)));
  EXPECT_FALSE(IPC_ThreadEnviroment::PostTask(-1, FROM_HERE, base::Bind(&Noop)));
}

// How a thread is scheduled: its policy, real-time priority and nice value.
struct Scheduling {
  int policy;
  int priority;
  int nice;
  bool operator==(const Scheduling& o) const {
    return policy == o.policy && priority == o.priority && nice == o.nice;
  }
};

// Passing the kernel thread id to getpriority reads that one thread's nice value, not the whole
// process's.
Scheduling ThisThreadsScheduling() {
  sched_param param = {};
  int policy = -1;
  pthread_getschedparam(pthread_self(), &policy, &param);
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(base::PlatformThread::CurrentId()));
  return {policy, param.sched_priority, nice};
}

// The module's threads take the scheduling of the thread that starts them,
// whatever it is; the only change they may make is SCHED_OTHER to
// SCHED_BATCH (never up), and not even that when the host turns it off.
struct SchedulingCase {
  const char* name;
  int policy;
  int priority;
  int nice;
  bool batch_allowed;
};

class ThreadEnvPolicy : public ::testing::TestWithParam<SchedulingCase> {};

// The starter thread plays the host. If it may not take the case's policy, as with real-time
// policies without privilege, it records a reason and returns. GTEST_SKIP is then called on the
// test's own thread after join.
TEST_P(ThreadEnvPolicy, ModuleThreadsKeepTheSchedulingOfTheThreadThatStartsThem) {
  const SchedulingCase& c = GetParam();
  std::string skipped;
  std::thread starter([&] {
    // This thread is the host's: it takes the case's scheduling first.
    sched_param param = {};
    param.sched_priority = c.priority;
    if (pthread_setschedparam(pthread_self(), c.policy, &param) != 0 ||
        setpriority(PRIO_PROCESS, static_cast<id_t>(base::PlatformThread::CurrentId()), c.nice) != 0) {
      skipped = "this runner may not take that scheduling";
      return;
    }
    const Scheduling host = ThisThreadsScheduling();
    // Setting the variable to "0" forbids the SCHED_BATCH change for this case; it is unset at the
    // end so later cases see the default.
    if (!c.batch_allowed) setenv("ORVANE_IPC_BATCH_POLICY", "0", 1);
    scoped_refptr<IPC_ThreadEnviroment> env(new IPC_ThreadEnviroment);
    const bool started = env->Init();
    EXPECT_TRUE(started);
    for (int id : kAllIds) {
      if (!started) break;
      Scheduling seen = {};
      EXPECT_TRUE(IPC_ThreadEnviroment::PostTaskAndWait(
          id, FROM_HERE, base::Bind([&seen] { seen = ThisThreadsScheduling(); }),
          testsupport::ScaledMs(30000)));
      // Besides an exact match, the only outcome allowed is the host's priority and nice under
      // SCHED_BATCH, and only for a SCHED_OTHER host. For example, host {OTHER, 0, 7} may yield
      // {BATCH, 0, 7}, but host {FIFO, 3, 0} must stay exactly that.
      Scheduling batch_of_host = host;
      batch_of_host.policy = SCHED_BATCH;
      const bool as_host = seen == host;
      const bool may_be_batch = host.policy == SCHED_OTHER && c.batch_allowed;
      EXPECT_TRUE(as_host || (may_be_batch && seen == batch_of_host))
          << "thread " << id << ": policy " << seen.policy << " priority " << seen.priority
          << " nice " << seen.nice << ", the host's " << host.policy << " " << host.priority << " "
          << host.nice;
    }
    env->Stop();
    unsetenv("ORVANE_IPC_BATCH_POLICY");
  });
  starter.join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Each case's name becomes its test name; the NeedsRoot cases end up skipped wherever
// pthread_setschedparam is refused.
INSTANTIATE_TEST_SUITE_P(
    EveryPolicy, ThreadEnvPolicy,
    ::testing::Values(SchedulingCase{"Other", SCHED_OTHER, 0, 0, true},
                      SchedulingCase{"OtherNice7", SCHED_OTHER, 0, 7, true},
                      SchedulingCase{"OtherBatchTurnedOff", SCHED_OTHER, 0, 0, false},
                      SchedulingCase{"Batch", SCHED_BATCH, 0, 0, true},
                      SchedulingCase{"Idle", SCHED_IDLE, 0, 0, true},
                      SchedulingCase{"Fifo3NeedsRoot", SCHED_FIFO, 3, 0, true},
                      SchedulingCase{"RoundRobin2NeedsRoot", SCHED_RR, 2, 0, true}),
    [](const ::testing::TestParamInfo<SchedulingCase>& info) { return std::string(info.param.name); });

TEST_F(ThreadEnvTest, DelayedPostsRunNoEarlierThanTheirDelay) {
  ASSERT_TRUE(env_->Init());
  struct Case {
    const char* name;
    bool nestable;
    bool in_ms;
    int64 amount;  // milliseconds or microseconds
    int64 min_us;
  };
  // min_us is the amount in microseconds: the millisecond overload with 1000 needs at least
  // 1,000,000 µs, and a TimeDelta of 1000 µs needs at least 1000.
  const Case cases[] = {
      {"1000 ms", true, true, 1000, 1000000},
      {"TimeDelta of 1000 us", true, false, 1000, 1000},
      {"non-nestable 20 ms", false, true, 20, 20000},
      {"non-nestable TimeDelta of 1000 us", false, false, 1000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Manual reset and initially unsignaled, so TimedWait sees the one Signal from the task.
    base::WaitableEvent ran(true, false);
    base::TimeTicks ran_at;
    base::Closure task = base::Bind([&] {
      ran_at = base::TimeTicks::Now();
      ran.Signal();
    });
    const base::TimeTicks start = base::TimeTicks::Now();
    const base::TimeDelta delta = base::TimeDelta::FromMicroseconds(c.amount);
    bool posted;
    if (c.nestable)
      posted = c.in_ms ? IPC_ThreadEnviroment::PostDelayedTask(THREAD_EVENT, FROM_HERE, task, c.amount)
                       : IPC_ThreadEnviroment::PostDelayedTask(THREAD_EVENT, FROM_HERE, task, delta);
    else
      posted = c.in_ms ? IPC_ThreadEnviroment::PostNonNestableDelayedTask(THREAD_EVENT, FROM_HERE,
                                                                          task, c.amount)
                       : IPC_ThreadEnviroment::PostNonNestableDelayedTask(THREAD_EVENT, FROM_HERE,
                                                                          task, delta);
    ASSERT_TRUE(posted);
    ASSERT_TRUE(ran.TimedWait(base::TimeDelta::FromMilliseconds(testsupport::ScaledMs(30000))));
    EXPECT_GE((ran_at - start).InMicroseconds(), c.min_us);
  }
}

// A limit of -1 waits without end. Before Init the call must return false at once instead of
// blocking forever.
TEST_F(ThreadEnvTest, PostTaskAndWaitWithoutLimitReturnsAfterTheTask) {
  EXPECT_FALSE(IPC_ThreadEnviroment::PostTaskAndWait(THREAD_MAIN, FROM_HERE, base::Bind(&Noop), -1));
  ASSERT_TRUE(env_->Init());
  std::atomic<bool> done{false};
  EXPECT_TRUE(IPC_ThreadEnviroment::PostTaskAndWait(THREAD_MAIN, FROM_HERE, base::Bind([&] {
    base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(50));
    done = true;
  }), -1));
  EXPECT_TRUE(done.load());

  // A record with a result slot that the task fills for the caller.
  scoped_refptr<IPC_ThreadTaskResult<int> > result(new IPC_ThreadTaskResult<int>(-1));
  EXPECT_TRUE(IPC_ThreadEnviroment::PostTaskAndWait(
      THREAD_MAIN, FROM_HERE,
      base::Bind([](IPC_ThreadTaskResult<int>* r) { r->SetResult(42); }, result), -1, result));
  EXPECT_EQ(result->GetResult(), 42);
}

TEST_F(ThreadEnvTest, TimedOutWaitLeavesTheTaskToFinishHarmlessly) {
  ASSERT_TRUE(env_->Init());
  base::WaitableEvent release(true, false), finished(true, false);
  scoped_refptr<IPC_ThreadTaskResult<int> > result(new IPC_ThreadTaskResult<int>(0));
  const base::TimeTicks start = base::TimeTicks::Now();
  // The task outlives the wait: it runs on after the caller has given up.
  EXPECT_FALSE(IPC_ThreadEnviroment::PostTaskAndWait(
      THREAD_MAIN, FROM_HERE, base::Bind([&release, &finished](IPC_ThreadTaskResult<int>* r) {
        release.Wait();
        r->SetResult(7);
        finished.Signal();
      }, result), 200, result));
  EXPECT_GE((base::TimeTicks::Now() - start).InMilliseconds(), 200);
  EXPECT_EQ(result->GetResult(), 0);
  release.Signal();
  ASSERT_TRUE(finished.TimedWait(base::TimeDelta::FromMilliseconds(testsupport::ScaledMs(30000))));
  // The record survived the caller's wait; the thread is still usable.
  EXPECT_TRUE(IPC_ThreadEnviroment::PostTaskAndWait(THREAD_MAIN, FROM_HERE, base::Bind(&Noop), 30000));
  EXPECT_TRUE(result->Event().IsSignaled());
  EXPECT_EQ(result->GetResult(), 7);
}

// From each module thread, IsOnThread must be true for that thread's id alone, and the IO proxy
// must report true only on IOThread.
TEST_F(ThreadEnvTest, IsOnThreadAndIoProxyKnowWhereTheyRun) {
  ASSERT_TRUE(env_->Init());
  scoped_refptr<IPC_ThreadMsgLoopProxy> io_proxy(new IPC_ThreadMsgLoopProxy(THREAD_IO));
  for (int id : kAllIds) {
    SCOPED_TRACE(id);
    bool on[3] = {};
    bool proxy_here = false;
    int found = -1;
    ASSERT_TRUE(RunOn(id, [&] {
      for (int other : kAllIds)
        on[other] = IPC_ThreadEnviroment::IsOnThread(other);
      proxy_here = io_proxy->RunsTasksOnCurrentThread();
      IPC_Thread::FindCurrentThread(&found);
    }));
    for (int other : kAllIds)
      EXPECT_EQ(on[other], other == id);
    EXPECT_EQ(proxy_here, id == THREAD_IO);
    EXPECT_EQ(found, id);
  }
  // The caller's own thread is none of them.
  int found = -1;
  // The test thread belongs to none of the tables, so the lookup fails, with or without an
  // out-parameter.
  EXPECT_FALSE(IPC_Thread::FindCurrentThread(&found));
  EXPECT_FALSE(IPC_Thread::FindCurrentThread(nullptr));
  for (int id : kAllIds)
    EXPECT_FALSE(IPC_ThreadEnviroment::IsOnThread(id));
  EXPECT_FALSE(io_proxy->RunsTasksOnCurrentThread());

  // The proxy posts to IOThread while it runs and fails once it is stopped.
  base::WaitableEvent ran(true, false);
  EXPECT_TRUE(io_proxy->PostTask(FROM_HERE, base::Bind(&base::WaitableEvent::Signal,
                                                       base::Unretained(&ran))));
  EXPECT_TRUE(ran.TimedWait(base::TimeDelta::FromMilliseconds(testsupport::ScaledMs(30000))));
  env_->Stop();
  // Once Stop has run, the proxy's posts fail, just like the static posts do while stopped.
  EXPECT_FALSE(io_proxy->PostTask(FROM_HERE, base::Bind(&Noop)));
  EXPECT_FALSE(io_proxy->PostNonNestableDelayedTask(FROM_HERE, base::Bind(&Noop), 5));
}

// Stop ends EventThread, then MainThread, then IOThread; each runs what is due
// first and drops delayed tasks that are not.
TEST_F(ThreadEnvTest, StopOrderRunsDueTasksAndDropsLaterOnes) {
  ASSERT_TRUE(env_->Init());
  base::WaitableEvent blocking(true, false);
  std::atomic<bool> event_stopped_first{false}, io_ran{false}, due_ran{false}, late_ran{false};
  // Holds MainThread until EventThread has stopped; IOThread still runs then.
  ASSERT_TRUE(IPC_ThreadEnviroment::PostTask(THREAD_MAIN, FROM_HERE, base::Bind([&] {
    blocking.Signal();
    const base::TimeTicks give_up = base::TimeTicks::Now() + base::TimeDelta::FromMilliseconds(testsupport::ScaledMs(30000));
    while (IPC_ThreadEnviroment::PostTask(THREAD_EVENT, FROM_HERE, base::Bind(&Noop)) &&
           base::TimeTicks::Now() < give_up)
      base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(1));
    event_stopped_first = base::TimeTicks::Now() < give_up;
    EXPECT_TRUE(IPC_ThreadEnviroment::PostTask(THREAD_IO, FROM_HERE, base::Bind(&SetFlag, &io_ran)));
  })));
  ASSERT_TRUE(blocking.TimedWait(base::TimeDelta::FromMilliseconds(testsupport::ScaledMs(30000))));
  // This task is queued behind the blocking task with no delay, so it is due and must run before
  // MainThread ends.
  ASSERT_TRUE(IPC_ThreadEnviroment::PostTask(THREAD_MAIN, FROM_HERE, base::Bind(&SetFlag, &due_ran)));
  // Tracked counts live instances. Both delayed tasks are due only after 60 s, so Stop drops them.
  // The first binds the object unretained; the second holds a reference to it.
  scoped_refptr<Tracked> held(new Tracked);
  ASSERT_TRUE(IPC_ThreadEnviroment::PostDelayedTask(
      THREAD_MAIN, FROM_HERE,
      base::Bind([](Tracked*, std::atomic<bool>* ran) { ran->store(true); },
                 base::Unretained(held.get()), &late_ran),
      60000));
  ASSERT_TRUE(IPC_ThreadEnviroment::PostDelayedTask(THREAD_MAIN, FROM_HERE,
                                                    base::Bind(&Tracked::Touch, held.get()), 60000));
  // Dropping the test's reference leaves the second delayed task as the only owner, hence one live
  // instance.
  held = nullptr;
  EXPECT_EQ(Tracked::live.load(), 1);  // the second delayed task holds it

  EXPECT_TRUE(env_->Stop());
  EXPECT_TRUE(event_stopped_first.load());
  EXPECT_TRUE(io_ran.load());
  EXPECT_TRUE(due_ran.load());
  EXPECT_FALSE(late_ran.load());
  // Dropping the late tasks with the loop releases the reference bound into them.
  EXPECT_EQ(Tracked::live.load(), 0);  // dropped with the loop, reference released
}

}  // namespace
