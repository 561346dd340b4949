#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tracked.h"

#include "base/bind.h"
#include "base/message_loop.h"
#include "base/platform_thread.h"
#include "base/thread.h"
#include "base/waitable_event.h"

namespace {


class Recorder {
 public:
  void Add(int v) {
    std::lock_guard<std::mutex> hold(lock_);
    order_.push_back(v);
  }
  std::vector<int> Get() {
    std::lock_guard<std::mutex> hold(lock_);
    return order_;
  }

 private:
  std::mutex lock_;
  std::vector<int> order_;
};

void AddAndRepost(Recorder* rec, base::MessageLoop* loop, int v, int more) {
  rec->Add(v);
  if (more > 0)
    loop->PostTask(FROM_HERE, base::Bind(&AddAndRepost, rec, loop, v + 1, more - 1));
}

void Block(base::WaitableEvent* started, base::WaitableEvent* release) {
  started->Signal();
  release->Wait();
}

TEST(MessageLoopStop, DueTasksRunAndLaterOnesAreDropped) {
  base::Thread thread("StopRule");
  ASSERT_TRUE(thread.Start());
  base::MessageLoop* loop = thread.message_loop();
  ASSERT_NE(loop, nullptr);

  // Hold the loop so that everything below is queued before Stop() is asked.
  base::WaitableEvent started(true, false), release(true, false);
  loop->PostTask(FROM_HERE, base::Bind(&Block, &started, &release));
  started.Wait();

  Recorder rec;
  // A chain that keeps posting while the loop drains: all of it must run.
  loop->PostTask(FROM_HERE, base::Bind(&AddAndRepost, &rec, loop, 1, 4));
  loop->PostDelayedTask(FROM_HERE, base::Bind(&Recorder::Add, base::Unretained(&rec), 100),
                        base::TimeDelta::FromMilliseconds(1));
  // Not due for a minute: dropped, and the reference it holds released.
  scoped_refptr<Tracked> tracked(new Tracked);
  loop->PostDelayedTask(FROM_HERE, base::Bind(&Tracked::Touch, tracked.get()),
                        base::TimeDelta::FromSeconds(60));
  loop->PostDelayedTask(FROM_HERE, base::Bind(&Recorder::Add, base::Unretained(&rec), 999),
                        base::TimeDelta::FromSeconds(60));
  tracked = nullptr;
  EXPECT_EQ(Tracked::live.load(), 1);

  base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(5));  // the 1 ms task is due
  release.Signal();
  thread.Stop();

  // In the order they became due: 100 was due before 1 posted 2.
  EXPECT_EQ(rec.Get(), (std::vector<int>{1, 100, 2, 3, 4, 5}));
  EXPECT_EQ(Tracked::live.load(), 0);
  EXPECT_EQ(thread.message_loop(), nullptr);
  // The stopped loop refuses work instead of losing it silently.
  EXPECT_FALSE(loop->PostTask(FROM_HERE, base::Bind(&Recorder::Add, base::Unretained(&rec), 7)));
}

TEST(MessageLoopStop, RestartGivesFreshLoop) {
  base::Thread thread("Restart");
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(thread.Start());
    base::WaitableEvent done(false, false);
    ASSERT_TRUE(thread.message_loop()->PostTask(
        FROM_HERE, base::Bind(&base::WaitableEvent::Signal, base::Unretained(&done))));
    EXPECT_TRUE(done.TimedWait(base::TimeDelta::FromSeconds(30)));
    thread.Stop();
  }
}

TEST(MessageLoopDelayed, RunInDueOrderNotPostingOrder) {
  base::MessageLoop loop;
  Recorder rec;
  // Spaced widely, so a stalled poster cannot reorder them.
  const int delays_ms[] = {600, 200, 400, 0, 200};
  for (int i = 0; i < 5; ++i)
    loop.PostDelayedTask(FROM_HERE, base::Bind(&Recorder::Add, base::Unretained(&rec), i),
                         base::TimeDelta::FromMilliseconds(delays_ms[i]));
  const base::TimeTicks start = base::TimeTicks::Now();
  loop.PostDelayedTask(FROM_HERE, base::MessageLoop::QuitClosure(),
                       base::TimeDelta::FromMilliseconds(800));
  loop.Run();
  // Equal delays keep posting order (1 before 4).
  EXPECT_EQ(rec.Get(), (std::vector<int>{3, 1, 4, 2, 0}));
  EXPECT_GE((base::TimeTicks::Now() - start).InMilliseconds(), 800);
}

TEST(MessageLoopNesting, NonNestableTaskWaitsForTheOuterLoop) {
  base::MessageLoop loop;
  Recorder rec;
  loop.PostTask(FROM_HERE, base::Bind([&] {
    rec.Add(1);
    loop.Quit();  // for the outer Run(), once it is idle again
    loop.PostNonNestableTask(FROM_HERE, base::Bind(&Recorder::Add, base::Unretained(&rec), 4));
    loop.PostTask(FROM_HERE, base::Bind(&Recorder::Add, base::Unretained(&rec), 2));
    loop.PostTask(FROM_HERE, base::MessageLoop::QuitClosure());
    loop.Run();  // nested: runs 2, holds 4 back, ends at its own quit
    rec.Add(3);
  }));
  loop.Run();
  EXPECT_EQ(rec.Get(), (std::vector<int>{1, 2, 3, 4}));
}

void PostMany(base::MessageLoop* loop, Recorder* rec, int base_value, int count) {
  for (int i = 0; i < count; ++i)
    loop->PostTask(FROM_HERE, base::Bind(&Recorder::Add, base::Unretained(rec), base_value + i));
}

TEST(MessageLoopCrossThread, EachPosterKeepsItsOrder) {
  base::Thread target("Target");
  ASSERT_TRUE(target.Start());
  Recorder rec;
  const int kPosters = 4, kEach = 2000;
  std::vector<std::unique_ptr<base::Thread> > posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back(new base::Thread("Poster"));
    ASSERT_TRUE(posters.back()->Start());
    posters.back()->message_loop()->PostTask(
        FROM_HERE, base::Bind(&PostMany, target.message_loop(), &rec, p * 100000, kEach));
  }
  for (auto& p : posters)
    p->Stop();
  target.Stop();

  const std::vector<int> got = rec.Get();
  ASSERT_EQ(got.size(), static_cast<size_t>(kPosters * kEach));
  std::vector<int> next(kPosters, 0);
  for (int v : got) {
    const int p = v / 100000;
    EXPECT_EQ(v % 100000, next[p]) << "poster " << p << " out of order";
    next[p] = v % 100000 + 1;
  }
}

// One hop of a ball between two loops; after |left| hops it signals |done|.
struct Rally {
  base::MessageLoop* loops[2];
  std::atomic<int> left;
  base::WaitableEvent done{false, false};
};

void Hop(Rally* r, int side) {
  const int left = --r->left;
  if (left <= 0) {
    r->done.Signal();
    return;
  }
  // Pauses from none to a few milliseconds, so the receiving loop is caught
  // busy, spinning and asleep in turn.
  const int pause_us = (left * 7919) % 5 == 0 ? (left * 131) % 3000 : 0;
  if (pause_us)
    base::PlatformThread::Sleep(base::TimeDelta::FromMicroseconds(pause_us));
  r->loops[1 - side]->PostTask(FROM_HERE, base::Bind(&Hop, r, 1 - side));
}

TEST(MessageLoopCrossThread, NoPostIsMissedWhateverTheLoopIsDoing) {
  for (base::MessageLoop::Type type : {base::MessageLoop::TYPE_DEFAULT, base::MessageLoop::TYPE_IO}) {
    base::Thread a("A"), b("B");
    ASSERT_TRUE(a.StartWithOptions(base::Thread::Options(type, 0)));
    ASSERT_TRUE(b.StartWithOptions(base::Thread::Options(type, 0)));
    Rally r;
    r.loops[0] = a.message_loop();
    r.loops[1] = b.message_loop();
    r.left = 3000;
    a.message_loop()->PostTask(FROM_HERE, base::Bind(&Hop, &r, 0));
    // A missed wake-up leaves the ball lying until the end of the wait.
    EXPECT_TRUE(r.done.TimedWait(base::TimeDelta::FromSeconds(60))) << "type " << type;
    a.Stop();
    b.Stop();
  }
}

void RecordThenPost(Recorder* rec, int v, base::MessageLoop* loop, int next) {
  rec->Add(v);
  if (loop)
    loop->PostTask(FROM_HERE, base::Bind(&RecordThenPost, rec, next, nullptr, 0));
}

void HoldTracked(scoped_refptr<Tracked>) {}

TEST(ScopedPostBatch, PostsWaitForTheBatchAndKeepTheirOrderAcrossLoops) {
  base::Thread a("A"), b("B");
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  Recorder rec;
  {
    base::ScopedPostBatch batch;
    // 1 on A, then on B a task that posts 3 to A: A must see 1 before 3,
    // although the post of 3 is made after the batch has gone.
    EXPECT_TRUE(a.message_loop()->PostTask(FROM_HERE, base::Bind(&RecordThenPost, &rec, 1, nullptr, 0)));
    EXPECT_TRUE(b.message_loop()->PostTask(
        FROM_HERE, base::Bind(&RecordThenPost, &rec, 2, a.message_loop(), 3)));
    // More than a batch holds: the first ones go before the batch ends.
    for (int i = 0; i < int(base::ScopedPostBatch::kMaxTasks) + 1; ++i)
      a.message_loop()->PostTask(FROM_HERE, base::Bind(&RecordThenPost, &rec, 10, nullptr, 0));
  }
  // B first: its task posts to A, which must still take posts then.
  b.Stop();
  a.Stop();
  std::vector<int> got = rec.Get();
  ASSERT_EQ(got.size(), base::ScopedPostBatch::kMaxTasks + 4);
  got.erase(std::remove(got.begin(), got.end(), 2), got.end());  // B's
  EXPECT_EQ(got.front(), 1) << "a post made later reached A first";
}

TEST(ScopedPostBatch, ATaskForALoopThatStoppedMeanwhileIsDestroyed) {
  const int live = Tracked::live;
  base::Thread a("A");
  ASSERT_TRUE(a.Start());
  {
    base::ScopedPostBatch batch;
    EXPECT_TRUE(a.message_loop()->PostTask(FROM_HERE, base::Bind(&HoldTracked, make_scoped_refptr(new Tracked))));
    std::thread([&a] { a.Stop(); }).join();
    EXPECT_EQ(Tracked::live, live + 1);
  }
  EXPECT_EQ(Tracked::live, live);
}

TEST(ScopedPostBatch, PostsWaitInTheBatchUntilItEndsOrFills) {
  base::Thread a("A");
  ASSERT_TRUE(a.Start());
  // A is held in a task, so the counts below are what reached its queue.
  base::WaitableEvent started(false, false), release(false, false);
  a.message_loop()->PostTask(FROM_HERE, base::Bind(&Block, &started, &release));
  started.Wait();
  scoped_refptr<base::MessageLoopProxy> proxy = a.message_loop_proxy();
  Recorder rec;
  const size_t kFull = base::ScopedPostBatch::kMaxTasks;
  {
    base::ScopedPostBatch batch;
    for (size_t i = 0; i + 1 < kFull; ++i)
      EXPECT_TRUE(proxy->PostTask(FROM_HERE, base::Bind(&Recorder::Add, base::Unretained(&rec), int(i))));
    EXPECT_EQ(a.message_loop()->IncomingForTesting(), 0u) << "a post went before its batch";
    EXPECT_EQ(base::ScopedPostBatch::WaitingForTesting(), kFull - 1);
    // The post that fills the batch sends it, as one run.
    EXPECT_TRUE(proxy->PostTask(FROM_HERE, base::Bind(&Recorder::Add, base::Unretained(&rec), int(kFull - 1))));
    EXPECT_EQ(a.message_loop()->IncomingForTesting(), kFull);
    EXPECT_TRUE(proxy->PostTask(FROM_HERE, base::Bind(&Recorder::Add, base::Unretained(&rec), int(kFull))));
    EXPECT_EQ(a.message_loop()->IncomingForTesting(), kFull);
  }
  EXPECT_EQ(a.message_loop()->IncomingForTesting(), kFull + 1);
  release.Signal();
  a.Stop();
  std::vector<int> want(kFull + 1);
  for (size_t i = 0; i < want.size(); ++i) want[i] = int(i);
  EXPECT_EQ(rec.Get(), want);
}

// Posts |count| tasks that record |tag| + i, through |proxy|, in batches of
// |per_batch|, from the calling thread.
void PostInBatches(scoped_refptr<base::MessageLoopProxy> proxy, Recorder* rec, int tag, int count,
                   int per_batch) {
  for (int i = 0; i < count;) {
    base::ScopedPostBatch batch;
    for (int n = 0; n < per_batch && i < count; ++n, ++i)
      proxy->PostTask(FROM_HERE, base::Bind(&Recorder::Add, base::Unretained(rec), tag + i));
  }
}

TEST(ScopedPostBatch, ProxyPostsOfManyBatchesFromThreadsThatComeAndGoAllRunInOrder) {
  base::Thread target("Target");
  ASSERT_TRUE(target.Start());
  scoped_refptr<base::MessageLoopProxy> proxy = target.message_loop_proxy();
  Recorder rec;
  const int kEach = 5 * int(base::ScopedPostBatch::kMaxTasks) + 7;
  // Three waves of posters, each thread ending while the next wave posts;
  // batch sizes below, at and above what a batch holds.
  const int kPerBatch[] = {1, 63, 64, 65, 200, 1000};
  const int kPosters = int(sizeof(kPerBatch) / sizeof(kPerBatch[0]));
  std::vector<std::thread> waves[3];
  for (int w = 0; w < 3; ++w) {
    for (int p = 0; p < kPosters; ++p)
      waves[w].emplace_back(PostInBatches, proxy, &rec, (w * kPosters + p) * 100000, kEach,
                            kPerBatch[p]);
    if (w > 0)
      for (std::thread& t : waves[w - 1]) t.join();
  }
  for (std::thread& t : waves[2]) t.join();
  target.Stop();

  const std::vector<int> got = rec.Get();
  ASSERT_EQ(got.size(), size_t(3 * kPosters * kEach));
  std::vector<int> next(3 * kPosters, 0);
  for (int v : got) {
    const int poster = v / 100000;
    EXPECT_EQ(v % 100000, next[poster]) << "poster " << poster << " out of order";
    next[poster] = v % 100000 + 1;
  }
}

TEST(MessageLoopProxyStop, ARefusedTaskIsDestroyedOutsideTheProxysLock) {
  base::Thread thread("Stopped");
  ASSERT_TRUE(thread.Start());
  scoped_refptr<base::MessageLoopProxy> proxy = thread.message_loop_proxy();
  thread.Stop();
  // The refused task holds the last reference to an object that posts to the
  // same proxy as it goes: destroyed under the proxy's lock, it would wait
  // for that lock forever.
  std::promise<bool> done;
  std::thread poster([&] {
    scoped_refptr<PostsWhenDestroyed> last(new PostsWhenDestroyed(proxy));
    bool queued =
        proxy->PostTask(FROM_HERE, base::Bind(&PostsWhenDestroyed::Touch, std::move(last)));
    done.set_value(queued);
  });
  std::future<bool> queued = done.get_future();
  if (queued.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fprintf(stderr, "a refused post never returned\n");
    std::abort();
  }
  poster.join();
  EXPECT_FALSE(queued.get());
}

// Fd watching on an IO loop.
class SocketWatcher : public base::MessageLoopForIO::Watcher {
 public:
  explicit SocketWatcher(base::MessageLoopForIO::FileDescriptorWatcher* controller)
      : controller_(controller), read_seen_(false, false) {}

  void OnFileCanReadWithoutBlocking(int fd) override {
    char buf[64];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n > 0)
      received_.append(buf, static_cast<size_t>(n));
    ++reads_;
    if (stop_after_reads_ && reads_ >= stop_after_reads_) {
      controller_->StopWatchingFileDescriptor();
      if (quit_when_done_)
        base::MessageLoop::current()->Quit();
    }
    read_seen_.Signal();
  }
  void OnFileCanWriteWithoutBlocking(int) override {
    ++writes_;
    base::MessageLoop::current()->Quit();
  }

  base::MessageLoopForIO::FileDescriptorWatcher* controller_;
  base::WaitableEvent read_seen_;
  std::string received_;
  int reads_ = 0;
  int writes_ = 0;
  int stop_after_reads_ = 0;
  bool quit_when_done_ = true;
};

class FdWatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_), 0); }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fds_[2];
};

void WriteText(int fd, const char* text) {
  ASSERT_EQ(write(fd, text, strlen(text)), static_cast<ssize_t>(strlen(text)));
}

TEST_F(FdWatchTest, PersistentReadUntilStoppedFromCallback) {
  base::Thread io("FdWatch");
  ASSERT_TRUE(io.StartWithOptions(base::Thread::Options(base::MessageLoop::TYPE_IO, 0)));
  base::MessageLoopForIO::FileDescriptorWatcher controller;
  SocketWatcher watcher(&controller);
  watcher.stop_after_reads_ = 3;
  watcher.quit_when_done_ = false;
  base::WaitableEvent watching(true, false);
  io.message_loop()->PostTask(FROM_HERE, base::Bind([&] {
    EXPECT_TRUE(base::MessageLoopForIO::current()->WatchFileDescriptor(
        fds_[0], true, base::MessageLoopForIO::WATCH_READ, &controller, &watcher));
    watching.Signal();
  }));
  watching.Wait();
  // Written from this thread while the loop sleeps: the descriptor wakes it.
  const char* chunks[] = {"ab", "cd", "ef"};
  for (const char* chunk : chunks) {
    WriteText(fds_[1], chunk);
    ASSERT_TRUE(watcher.read_seen_.TimedWait(base::TimeDelta::FromSeconds(30)));
  }
  WriteText(fds_[1], "gh");
  base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(20));
  io.Stop();
  // Stopped from inside the third callback: the last chunk stays unread.
  EXPECT_EQ(watcher.received_, "abcdef");
  EXPECT_EQ(watcher.reads_, 3);
  char rest[8] = {};
  EXPECT_EQ(read(fds_[0], rest, sizeof(rest)), 2);
  EXPECT_STREQ(rest, "gh");
}

TEST_F(FdWatchTest, OneShotFiresOnceAndReaderWriterShareDescriptor) {
  base::MessageLoopForIO loop;
  base::MessageLoopForIO::FileDescriptorWatcher read_ctl, write_ctl;
  SocketWatcher reader(&read_ctl), writer(&write_ctl);
  // A reader and a writer on one descriptor, as a channel has.
  ASSERT_TRUE(loop.WatchFileDescriptor(fds_[0], true, base::MessageLoopForIO::WATCH_READ,
                                       &read_ctl, &reader));
  ASSERT_TRUE(loop.WatchFileDescriptor(fds_[0], false, base::MessageLoopForIO::WATCH_WRITE,
                                       &write_ctl, &writer));
  loop.Run();  // the socket is writable at once; the writer quits
  EXPECT_EQ(writer.writes_, 1);
  EXPECT_EQ(reader.reads_, 0);

  WriteText(fds_[1], "xy");
  reader.stop_after_reads_ = 1;
  loop.Run();  // the one-shot writer stays silent although still writable
  EXPECT_EQ(writer.writes_, 1);
  EXPECT_EQ(reader.received_, "xy");
}

TEST_F(FdWatchTest, BadDescriptorIsRefused) {
  base::MessageLoopForIO loop;
  base::MessageLoopForIO::FileDescriptorWatcher controller;
  SocketWatcher watcher(&controller);
  EXPECT_FALSE(loop.WatchFileDescriptor(-1, true, base::MessageLoopForIO::WATCH_READ,
                                        &controller, &watcher));
  int closed = dup(fds_[0]);
  close(closed);
  EXPECT_FALSE(loop.WatchFileDescriptor(closed, true, base::MessageLoopForIO::WATCH_READ,
                                        &controller, &watcher));
}

}  // namespace
