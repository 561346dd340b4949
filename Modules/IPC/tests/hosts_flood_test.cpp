// What peers can make a host hold: output that they never read and messages
// that they never end, and what a host's own sends hold while its peer lags.
// The server host runs in a peer process, whose memory and descriptors are
// read from /proc before, during and after each flood; this process or peer
// processes play the flooding peers by hand, and peer processes play
// legitimate clients that must keep working.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hosts_payload.h"
#include "hosts_raw.h"
#include "hosts_test_util.h"

namespace {

using hosts_payload::Digest;
using hosts_payload::Pattern;
using hosts_raw::Conn;
using hosts_test::Peer;
using hosts_test::Recorder;

const long kMiB = 1024;  // in the kB of /proc

// Bounds of the server host, in kB: output waiting for its peers and partial
// messages, each across all its channels.
const long kOutputBound = 256 * kMiB;
const long kPartialBound = 256 * kMiB;
// Memory after a flood, once the server has been quiet for a second.
const long kSettledMargin = 32 * kMiB;
// What a flood may add beyond its bound: the traffic in flight, the
// messages being copied for routing, the allocator's rounding.
const long kFloodSlack = 64 * kMiB;

// A process's memory and descriptors.
struct Usage {
  long rss_kb = 0;
  long peak_kb = 0;  // the highest resident size so far
  int fds = 0;
};

Usage UsageOf(pid_t pid) {
  Usage u;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    std::sscanf(line.c_str(), "VmRSS: %ld", &u.rss_kb);
    std::sscanf(line.c_str(), "VmHWM: %ld", &u.peak_kb);
  }
  if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ++u.fds;
    closedir(dir);
  }
  return u;
}

// The highest descriptor count of a process while it lives; the peak of its
// resident memory comes from the kernel's own mark.
class FdSampler {
 public:
  explicit FdSampler(pid_t pid)
      : thread_([this, pid] {
          while (!stop_) {
            int fds = UsageOf(pid).fds;
            if (fds > most_) most_ = fds;
            usleep(5000);
          }
        }) {}
  ~FdSampler() { Stop(); }
  // Stops sampling; the figures of |now| with the highest count seen.
  Usage Stop(Usage now = Usage()) {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (most_ > now.fds) now.fds = most_;
    return now;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> most_{0};
  std::thread thread_;
};

// The peers' hosts ask the module to trim their C heap when quiet: what a
// flood made the server allocate and free then leaves its resident memory
// too, which the figures after a flood look at. (The module leaves the heap
// of a host that does not ask as the host's allocator keeps it.)
struct TrimmingHosts {
  TrimmingHosts() { setenv(kVariable, "1", 1); }
  ~TrimmingHosts() { unsetenv(kVariable); }
  static constexpr const char* kVariable = "ORVANE_IPC_MALLOC_TRIM";
};

// A server host in a peer process and a legitimate client in another one.
class Flood : public ::testing::Test {
 protected:
  TrimmingHosts trimming_;
  void SetUp() override {
    name_ = hosts_test::UniqueName("flood");
    ASSERT_GT(server_.Connect("server", name_), 0);
    client_id_ = client_.Connect("client", name_);
    ASSERT_GT(client_id_, 0);
    // By the report of the client's worker, the server has closed the
    // client's connection to its main pipe, which came to an end before.
    ASSERT_NE("", server_.WaitLine("status 0 0 " + std::to_string(client_id_) + " "));
    // What the connect's traffic left is given back now, as the module's own
    // check would a moment later: the figures start from a quiet server.
    server_.Command("trim");
    ASSERT_EQ("trimmed", server_.WaitLine("trimmed"));
    before_ = UsageOf(server_.pid());
  }

  // A raw connection to a worker that the server hands this process.
  bool OpenWorker(Conn* conn) {
    return hosts_raw::OpenWorker(conn, hosts_raw::RequestWorker(name_, getpid()), getpid());
  }

  // The legitimate client's message reaches the server.
  bool Exchange(const std::string& text) {
    client_.Command("send 0 10000 " + text);
    return !server_.WaitLine("msg 0 " + std::to_string(client_id_) + " " + text, hosts_test::kEventWaitMs).empty();
  }

  // Worker channels that the server reports failed, each counted once;
  // waits until |expected| have been or no more come.
  std::set<int> FailedChannels(size_t expected) {
    std::set<int> failed;
    while (failed.size() < expected) {
      int channel = 0;
      if (std::sscanf(server_.WaitLine("status 0 2 ").c_str(), "status 0 2 %d", &channel) != 1)
        break;
      failed.insert(channel);
    }
    return failed;
  }
  int Failures(int expected) { return static_cast<int>(FailedChannels(expected).size()); }

  // The peak that the next Usage reports starts from now.
  void ResetPeak() {
    std::ofstream("/proc/" + std::to_string(server_.pid()) + "/clear_refs") << "5";
  }

  // The server's figures once what the flood left has gone (its closes, and
  // the trim half a second to a second after the last traffic), or when a
  // stuck test gives up waiting for that.
  Usage Settled() {
    Usage now;
    hosts_test::PollUntil([&] { return IsSettled(now = UsageOf(server_.pid())); },
                          hosts_test::kEventWaitMs, 100);
    return now;
  }

  bool IsSettled(const Usage& now) const {
    return now.fds <= before_.fds &&
           (hosts_test::kSanitized || now.rss_kb - before_.rss_kb < kSettledMargin);
  }

  void Report(const std::string& flood, const Usage& during, const Usage& after) {
    std::printf("[figures] %s: resident %ld -> peak %ld -> %ld kB after; descriptors %d -> %d -> %d\n",
                flood.c_str(), before_.rss_kb, during.peak_kb, after.rss_kb, before_.fds,
                during.fds, after.fds);
    RecordProperty(flood + " kB", std::to_string(before_.rss_kb) + " " +
                                      std::to_string(during.peak_kb) + " " +
                                      std::to_string(after.rss_kb));
  }

  // The peak stayed within |bound| and what the flood left has gone.
  void ExpectBounded(const Usage& during, long bound, const Usage& after) {
    // Under a sanitizer the figures are those of its allocator: reported,
    // not held to bounds.
    if (!hosts_test::kSanitized) {
      EXPECT_LT(during.peak_kb - before_.rss_kb, bound + kFloodSlack);
      EXPECT_LT(after.rss_kb - before_.rss_kb, kSettledMargin);
    }
    EXPECT_LE(after.fds, before_.fds);
  }

  std::string name_;
  Peer server_;
  Peer client_;
  int client_id_ = 0;
  Usage before_;
};

// Writes |chunk| over and over until the server closes the connection or
// |limit| bytes have gone.
size_t WriteUntilClosed(Conn* conn, const std::string& chunk, size_t limit) {
  size_t sent = 0;
  while (sent < limit && conn->Write(chunk)) sent += chunk.size();
  return sent;
}

TEST_F(Flood, PeerThatNeverReadsLosesItsChannel) {
  struct Case {
    const char* what;
    // The flood's unit, given the worker's own id.
    std::function<std::string(int)> chunk;
    size_t limit;  // bytes written at most: several times what the bound needs
  } cases[] = {
      {"id queries never read",
       [](int) {
         std::string requests;
         for (int i = 0; i < 4096; ++i) requests += hosts_raw::SyncRequest(29, i);
         return requests;
       },
       size_t{64} << 20},
      {"messages routed back to their sender and never read",
       [](int self) { return hosts_raw::Routing(self, hosts_payload::Pattern(1 << 20, 1)); },
       size_t{512} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string worker = hosts_raw::RequestWorker(name_, getpid());
    Conn conn;
    ASSERT_TRUE(hosts_raw::OpenWorker(&conn, worker, getpid()));
    int self = 0;
    ASSERT_EQ(1, std::sscanf(server_.WaitLine("status 0 0 ").c_str(), "status 0 0 %d", &self));

    const std::string chunk = c.chunk(self);
    ResetPeak();
    FdSampler sampler(server_.pid());
    std::atomic<size_t> sent{0};
    std::thread flood([&] { sent = WriteUntilClosed(&conn, chunk, c.limit); });
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Exchange("during-" + std::to_string(i)));
    flood.join();
    const Usage during = sampler.Stop(UsageOf(server_.pid()));
    EXPECT_LT(sent.load(), c.limit) << "the server never closed the flooding channel";
    EXPECT_EQ(1, Failures(1));
    conn.Close();
    EXPECT_TRUE(Exchange("after"));

    const Usage after = Settled();
    Report(c.what, during, after);
    ExpectBounded(during, kOutputBound, after);
  }
}

TEST_F(Flood, MessagesThatNeverEndCannotPinTheServer) {
  const int kPeers = 8;
  const size_t kClaimed = size_t{127} << 20;  // a message the channel takes
  const size_t kSent = size_t{120} << 20;
  FdSampler sampler(server_.pid());
  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < kPeers; ++i) {
    conns.emplace_back(new Conn);
    ASSERT_TRUE(OpenWorker(conns.back().get()));
  }
  // The header of a routing message whose bytes stop short of its end.
  std::string start;
  for (uint32_t field : {static_cast<uint32_t>(kClaimed - 16),
                         static_cast<uint32_t>(hosts_raw::kRoutingControl), 35u, 2u})
    hosts_raw::PutU32(&start, field);
  const std::string body = hosts_payload::Pattern(1 << 20, 2);
  ResetPeak();

  std::atomic<int> whole{0};
  std::vector<std::thread> floods;
  for (int i = 0; i < kPeers; ++i) {
    floods.emplace_back([&, i] {
      Conn* conn = conns[i].get();
      if (conn->Write(start) && WriteUntilClosed(conn, body, kSent) >= kSent) ++whole;
    });
  }
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Exchange("during-" + std::to_string(i)));
  for (std::thread& t : floods) t.join();
  const Usage during = sampler.Stop(UsageOf(server_.pid()));

  // Two unfinished messages fit the bound; every other channel fails.
  EXPECT_EQ(kPeers - 2, Failures(kPeers - 2));
  EXPECT_EQ(2, whole.load());
  EXPECT_TRUE(Exchange("still-serving"));
  {
    Peer late;
    EXPECT_GT(late.Connect("client", name_), 0);
  }

  conns.clear();
  const Usage after = Settled();
  Report("8 messages of 120 MiB that never end", during, after);
  ExpectBounded(during, kPartialBound, after);
}

TEST_F(Flood, PeersThatNeverReadShareOneOutputBudget) {
  const int kDeaf = 8;
  // A second reader, which echoes: an exchange between the two readers is
  // routed by the server both ways and draws on the budget that the floods
  // fill, 1 MiB each way.
  std::unique_ptr<Peer> echo(new Peer);
  const int echo_id = echo->Connect("client", name_);
  ASSERT_GT(echo_id, 0);
  echo->Command("echo 0");
  ASSERT_EQ("echoing", echo->WaitLine("echoing"));
  auto echoed = [&](unsigned salt) {
    client_.Command("sendbig 0 " + std::to_string(echo_id) + " 1048576 " + std::to_string(salt));
    const std::string bytes = Pattern(1 << 20, salt);
    const std::string back = "big 0 " + std::to_string(echo_id) + " " +
                             Digest(bytes.data(), bytes.size());
    return !client_.WaitLine(back, testsupport::ScaledMs(30000)).empty();
  };

  ResetPeak();
  FdSampler sampler(server_.pid());
  // Peers of their own that never read, each sending itself 1 MiB messages
  // through the server until it lets them go.
  std::vector<std::unique_ptr<Peer>> deaf;
  for (int i = 0; i < kDeaf; ++i) {
    deaf.emplace_back(new Peer);
    deaf.back()->Command("deaf " + name_);
  }
  std::set<int> deaf_ids;
  for (auto& peer : deaf) {
    int id = -1;
    std::sscanf(peer->WaitLine("deaf ").c_str(), "deaf %d", &id);
    ASSERT_GT(id, 0);
    deaf_ids.insert(id);
  }
  for (unsigned i = 0; i < 5; ++i) EXPECT_TRUE(echoed(i)) << "exchange " << i;
  for (auto& peer : deaf) EXPECT_NE("", peer->WaitLine("deaf-closed ", testsupport::ScaledMs(60000)));
  const Usage during = sampler.Stop(UsageOf(server_.pid()));
  // Those that never read lost their channels (a channel is reported again
  // for what is sent to it before it goes), the readers none.
  EXPECT_EQ(deaf_ids, FailedChannels(deaf_ids.size()));
  EXPECT_TRUE(echoed(5));
  EXPECT_TRUE(Exchange("after"));
  for (const std::string& line : server_.CollectLines("status 0 2 ", 0)) {
    int channel = 0;
    std::sscanf(line.c_str(), "status 0 2 %d", &channel);
    EXPECT_EQ(1u, deaf_ids.count(channel)) << line;
  }

  deaf.clear();
  echo.reset();
  const Usage after = Settled();
  Report("8 peers that never read", during, after);
  ExpectBounded(during, kOutputBound, after);
}

// Channels that are quiet hold no read buffer: many connected workers, each
// of which has read a message that filled its read buffer, leave the
// server's memory near where it was once their traffic has settled.
TEST_F(Flood, QuietChannelsHoldNoReadBuffers) {
  const int kChannels = 200;
  const long kReadBufferKb = 64;
  // One read takes all of it, into the whole read buffer.
  const std::string message = hosts_raw::Routing(10000, Pattern(60 << 10, 5));
  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < kChannels; ++i) {
    conns.emplace_back(new Conn);
    ASSERT_TRUE(OpenWorker(conns.back().get()));
    ASSERT_TRUE(conns.back()->Write(message));
  }
  for (int i = 0; i < kChannels; ++i) {
    ASSERT_NE("", server_.WaitLine("big 0 ")) << i;
  }
  // What the connected channels hold besides: their objects, filters and
  // the blocks kept after a trim.
  const long bound = kChannels * kReadBufferKb / 4;
  Usage now;
  hosts_test::PollUntil([&] { return (now = UsageOf(server_.pid())).rss_kb - before_.rss_kb < bound; },
                        hosts_test::kEventWaitMs, 100);
  std::printf("[figures] %d quiet channels: resident %ld -> %ld kB\n", kChannels, before_.rss_kb,
              now.rss_kb);
  // Under a sanitizer the figures are those of its allocator: reported only.
  if (!hosts_test::kSanitized) {
    EXPECT_LT(now.rss_kb - before_.rss_kb, bound);
  }
  EXPECT_TRUE(Exchange("still-serving"));
}

TEST_F(Flood, ABroadcastIsCountedOnceHoweverManyQueuesHoldIt) {
  // Three queues hold one message of 100 MiB at once, 300 MiB if each
  // counted it: the server holds it once, and every reader gets it.
  std::vector<std::unique_ptr<Peer>> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back(new Peer);
    ASSERT_GT(readers.back()->Connect("client", name_), 0);
  }
  Peer sender;
  const int sender_id = sender.Connect("client", name_);
  ASSERT_GT(sender_id, 0);
  const size_t kSize = size_t{100} << 20;
  sender.Command("sendbig 0 -1 " + std::to_string(kSize) + " 9");
  ASSERT_EQ("sent 1", sender.WaitLine("sent ", testsupport::ScaledMs(60000)));
  const std::string bytes = Pattern(kSize, 9);
  const std::string expected =
      "big 0 " + std::to_string(sender_id) + " " + Digest(bytes.data(), bytes.size());
  EXPECT_EQ(expected, client_.WaitLine("big ", testsupport::ScaledMs(60000)));
  for (auto& reader : readers) EXPECT_EQ(expected, reader->WaitLine("big ", testsupport::ScaledMs(60000)));
  EXPECT_EQ("", server_.WaitLine("status 0 2 ", 0));
}

// Stops a process, so that it reads nothing, until Resume or the end of the
// scope.
class Stopped {
 public:
  explicit Stopped(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
  ~Stopped() { Resume(); }
  void Resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// A client streams 1 MiB messages as fast as IPC_Send takes them to a server
// that reads slowly: its process is stopped until the client's sends are
// refused, then reads again while the stream goes on, retrying what is
// refused. Its channel stays, and every message taken arrives whole and in
// order.
TEST(OwnOutput, ASenderIsHeldBackNotCutOff) {
  struct Case {
    const char* what;
    int hosts;
    bool by_id;
  } cases[] = {
      {"one client host, sending through its handle", 1, false},
      {"two client hosts, sending by target id through both", 2, true},
  };
  const size_t kSize = size_t{1} << 20;
  const size_t kStreamMost = 256;  // far more than the bound takes
  const size_t kAfter = 32;        // sent once the server reads again
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder::Get().Clear();
    Peer server;
    const std::string name = hosts_test::UniqueName("own");
    ASSERT_GT(server.Connect("server", name), 0);
    std::vector<void*> hosts;
    for (int i = 0; i < c.hosts; ++i) {
      hosts.push_back(IPC_Connect(MODE_CLIENT, name.c_str()));
      ASSERT_NE(nullptr, hosts.back());
      IPC_AddStatusCallback(hosts.back(), &Recorder::OnStatus, nullptr);
    }
    auto send = [&](std::string& bytes) {
      return c.by_id ? IPC_Send(IPC_SERVER_ID, &bytes[0], bytes.size())
                     : IPC_Send(hosts[0], IPC_SERVER_ID, &bytes[0], bytes.size());
    };

    std::vector<std::string> digests;  // of the messages taken, in order
    size_t refused = 0;
    {
      Stopped stopped(server.pid());
      while (refused == 0 && digests.size() < kStreamMost) {
        std::string bytes = Pattern(kSize, static_cast<unsigned>(digests.size()));
        if (send(bytes))
          digests.push_back(Digest(bytes.data(), bytes.size()));
        else
          ++refused;
      }
      ASSERT_GT(refused, 0u) << "all of " << digests.size() << " MiB were taken";
    }
    const size_t total = digests.size() + kAfter;
    while (digests.size() < total) {
      std::string bytes = Pattern(kSize, static_cast<unsigned>(digests.size()));
      while (!send(bytes)) {
        ++refused;
        usleep(1000);
      }
      digests.push_back(Digest(bytes.data(), bytes.size()));
    }
    std::printf("[figures] %s: %zu taken, %zu refused\n", c.what, digests.size(), refused);

    for (void* host : hosts) {
      const std::string from = "big 0 " + std::to_string(IPC_GetCommunicationID(host)) + " ";
      for (size_t i = 0; i < digests.size(); ++i)
        ASSERT_EQ(from + digests[i], server.WaitLine(from, testsupport::ScaledMs(30000))) << "message " << i;
    }
    for (const hosts_test::Event& e : Recorder::Get().Snapshot())
      EXPECT_NE(STATUS_CHANNEL_ERROR, e.status) << "channel " << e.from << " failed";
    EXPECT_EQ("", server.WaitLine("status 0 2 ", 0));
    // With nothing queued, a payload whose copy needs more than the whole
    // bound is still refused: no channel could take it.
    std::string huge((size_t{128} << 20) + 1, 'h');
    EXPECT_FALSE(send(huge));
    for (void* host : hosts) EXPECT_TRUE(IPC_ShutDown(host));
  }
}

// A server in this process sends to two clients, one of which is stopped and
// reads nothing: its sends to the stopped one are refused once that client's
// channel holds its bound, while every send to the reader is taken and
// arrives; a broadcast as big, which would be written to the stopped one too,
// is refused and queues nothing on either. Once the stopped client reads again,
// all that was taken for it arrives whole and in order, and no channel failed.
TEST(OwnOutput, AServerIsHeldBackOnlyByTheClientThatDoesNotRead) {
  struct Case {
    const char* what;
    bool by_id;
  } cases[] = {
      {"through the server's handle", false},
      {"by target id", true},
  };
  const size_t kSize = size_t{1} << 20;
  const size_t kStreamMost = 256;  // far more than the bound takes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder::Get().Clear();
    const std::string name = hosts_test::UniqueName("ownsrv");
    void* server = IPC_Connect(MODE_SERVER, name.c_str());
    ASSERT_NE(nullptr, server);
    IPC_AddStatusCallback(server, &Recorder::OnStatus, nullptr);
    const std::string from = std::to_string(IPC_GetCommunicationID(server));
    Peer reader, stopped_peer;
    const int reader_id = reader.Connect("client", name);
    const int stopped_id = stopped_peer.Connect("client", name);
    ASSERT_GT(reader_id, 0);
    ASSERT_GT(stopped_id, 0);
    auto send = [&](int to, std::string bytes) {
      return c.by_id ? IPC_Send(to, &bytes[0], bytes.size())
                     : IPC_Send(server, to, &bytes[0], bytes.size());
    };

    // The digests of the messages taken for each, in order; the reader's are
    // as big as the stopped one's.
    std::vector<std::string> digests, to_reader;
    auto send_reader = [&] {
      const std::string bytes = Pattern(kSize, 1000 + static_cast<unsigned>(to_reader.size()));
      to_reader.push_back(Digest(bytes.data(), bytes.size()));
      return send(reader_id, bytes);
    };
    size_t refused = 0;
    {
      Stopped stopped(stopped_peer.pid());
      while (refused == 0 && digests.size() < kStreamMost) {
        const std::string bytes = Pattern(kSize, static_cast<unsigned>(digests.size()));
        if (send(stopped_id, bytes))
          digests.push_back(Digest(bytes.data(), bytes.size()));
        else
          ++refused;
        EXPECT_TRUE(send_reader()) << "message " << to_reader.size() << " to the reader";
      }
      ASSERT_GT(refused, 0u) << "all of " << digests.size() << " MiB were taken";
      // As big as the send just refused: its part for the stopped one is too.
      EXPECT_FALSE(send(IPC_BROADCAST_ID, Pattern(kSize, 99)));
      EXPECT_TRUE(send_reader());
      for (size_t i = 0; i < to_reader.size(); ++i)
        ASSERT_EQ("big 0 " + from + " " + to_reader[i], reader.WaitLine("big 0 ", 30000))
            << "message " << i << " to the reader";
    }
    std::printf("[figures] %s: %zu MiB taken for the stopped client\n", c.what, digests.size());
    for (size_t i = 0; i < digests.size(); ++i)
      ASSERT_EQ("big 0 " + from + " " + digests[i], stopped_peer.WaitLine("big 0 ", 30000))
          << "message " << i;
    EXPECT_TRUE(send(IPC_BROADCAST_ID, "all"));
    for (Peer* peer : {&reader, &stopped_peer}) {
      EXPECT_EQ("msg 0 " + from + " all", peer->WaitLine("msg 0 ", 30000));
      EXPECT_TRUE(peer->CollectLines("big 0 ", 0).empty()) << "the refused broadcast went out";
    }
    for (const hosts_test::Event& e : Recorder::Get().Snapshot())
      EXPECT_NE(STATUS_CHANNEL_ERROR, e.status) << "channel " << e.from << " failed";
    EXPECT_TRUE(IPC_ShutDown(server));
  }
}

}  // namespace
