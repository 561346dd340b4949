// A server host under load and under attack by peers of the same user: a
// burst of clients connecting at once, a flood of service requests whose
// workers nobody uses, connections that take the main pipe and say nothing,
// and a shutdown in the middle of it all. The server runs in a peer process
// of its own where its descriptors are counted.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IPC.h"
#include "hosts_raw.h"
#include "hosts_test_util.h"

namespace {

using hosts_test::Peer;
using hosts_test::UniqueName;

// The server process's listener sends every message back to its sender.
struct EchoServer {
  explicit EchoServer(const std::string& name, int max_fds = 0) : peer(max_fds) {
    peer.Command("server " + name);
    ok = peer.WaitLine("host ").find("host 0 ") == 0;
    peer.Command("echo 0");
    ok = ok && !peer.WaitLine("echoing").empty();
  }
  Peer peer;
  bool ok = false;
};

// Connects a client in a new process, sends one message to the server and
// waits for its echo. True when both came.
bool ClientExchanges(const std::string& name) {
  Peer client;
  if (client.Connect("client", name) <= 0) return false;
  client.Command("send 0 10000 ping");
  return !client.WaitLine("msg 0 ").empty();
}

TEST(HostLoad, ClientsReleasedAtOnceAllConnect) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Each handshake is many times slower under the sanitizers (a quarter of a
  // second and more on a loaded machine), and the last of a burst must still
  // get its turn within its client's 8 s handshake.
  const int kClients = 16;
#else
  const int kClients = 128;
#endif
  const std::string name = UniqueName("burst");
  EchoServer server(name);
  ASSERT_TRUE(server.ok);
  // A barrier: every client blocks reading its read end until the test
  // closes the write end.
  int barrier[2];
  ASSERT_EQ(0, pipe2(barrier, O_CLOEXEC));
  const int inherited = fcntl(barrier[0], F_DUPFD, 100);  // without close-on-exec
  ASSERT_GE(inherited, 0);
  std::vector<std::unique_ptr<Peer>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(new Peer);
    clients.back()->Command("await " + std::to_string(inherited));
    clients.back()->Command("client " + name);
    clients.back()->Command("send 0 10000 ping" + std::to_string(i));
  }
  close(inherited);
  close(barrier[0]);
  close(barrier[1]);  // all go
  const auto released = std::chrono::steady_clock::now();

  std::set<int> ids;
  int echoed = 0;
  for (int i = 0; i < kClients; ++i) {
    std::string host = clients[i]->WaitLine("host ", testsupport::ScaledMs(30000));
    int idx = -1, id = 0;
    std::sscanf(host.c_str(), "host %d %d", &idx, &id);
    EXPECT_EQ(0, idx) << "client " << i << ": " << host;
    ids.insert(id);
    std::string echo = clients[i]->WaitLine("msg 0 ");
    echoed += echo.find(" ping" + std::to_string(i)) != std::string::npos;
  }
  std::printf("%d clients connected and exchanged within %.0f ms of their release\n", kClients,
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released)
                  .count());
  EXPECT_EQ(static_cast<size_t>(kClients), ids.size()) << "every client has an id of its own";
  EXPECT_EQ(kClients, echoed);
}

// A peer on the main pipe that sends service requests and never connects to
// the workers it is given, as fast as the server answers them.
class RequestFlood {
 public:
  RequestFlood(const std::string& name, int requests) {
    thread_ = std::thread([this, name, requests] {
      hosts_raw::Conn conn;
      int id = 1;
      while (id <= requests && !stop_) {
        if (!conn.Connect(name) || !conn.Write(hosts_raw::Hello(getpid()))) {
          usleep(1000);
          continue;
        }
        // Requests until the server closes the connection at the end of the
        // peer's turn; each answer read before the next request.
        hosts_raw::RawFrame f;
        while (id <= requests && !stop_ && conn.Write(hosts_raw::SyncRequest(24, id))) {
          bool answered = false;
          while (conn.Read(&f, 2000))
            if (f.type == hosts_raw::kReplyType) {
              answered = true;
              break;
            }
          if (!answered) break;
          ++id;
          ++sent_;
        }
      }
    });
  }
  ~RequestFlood() {
    Stop();
    Join();
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  void Stop() { stop_ = true; }
  int answered() const { return sent_.load(); }
  bool running() const { return thread_.joinable(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

// Samples the server's descriptors while the flood runs, with a legitimate
// client connecting in the middle of it.
void FloodAndCheck(int max_fds) {
  const std::string name = UniqueName("flood");
  EchoServer server(name, max_fds);
  ASSERT_TRUE(server.ok);
  // The host's pipes, its first spare and its threads' loops are all made
  // by the time its connect returns.
  const int start = server.peer.OpenFds();
  ASSERT_GT(start, 0);
  int most = start;
  {
    RequestFlood flood(name, 3000);
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done) {
        most = std::max(most, server.peer.OpenFds());
        usleep(2000);
      }
    });
    hosts_test::PollUntil([&] { return flood.answered() > 0; });
    EXPECT_TRUE(ClientExchanges(name)) << "a client during the flood";
    flood.Join();
    done = true;
    sampler.join();
    EXPECT_EQ(3000, flood.answered());
  }
  EXPECT_TRUE(ClientExchanges(name)) << "a client after the flood";
  // Two descriptors per worker (its socket and its lock file): 64 waiting
  // workers, the spare, the clients that came, and those whose close is
  // still on its way to the IO thread, which on a loaded machine (the
  // sanitizer builds running many tests at once) lags some dozen behind.
  // Without the bound the flood would hold thousands.
  EXPECT_LE(most, start + 2 * (64 + 1 + 2 + 32)) << "descriptors during the flood";
  // Unused workers go 10 s after they were handed out.
  int now = 0;
  hosts_test::PollUntil([&] { return (now = server.peer.OpenFds()) <= start; },
                        testsupport::ScaledMs(15000), 100);
  EXPECT_LE(now, start) << "descriptors after the flood";
  std::printf("descriptors: %d before, at most %d during, %d after the flood\n", start, most, now);
}

TEST(HostLoad, UnusedWorkersOfARequestFloodAreBounded) { FloodAndCheck(0); }

TEST(HostLoad, RequestFloodUnderADescriptorLimit) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan reads memory for its vptr check through a pipe of its own: in a
  // process without a free descriptor that check fails of itself.
  GTEST_SKIP() << "the sanitizers' checks need descriptors of their own";
#endif
  FloodAndCheck(128);
}

TEST(HostLoad, SilentPeersOnTheMainPipeLoseTheirTurnFast) {
  const std::string name = UniqueName("silent");
  EchoServer server(name);
  ASSERT_TRUE(server.ok);
  // Connections that say nothing, each made again as soon as the server
  // drops it, so that the backlog always holds them ahead of a new client:
  // with a whole turn each they would keep it out past its handshake budget.
  const int kSilent = 12;
  std::atomic<bool> stop{false};
  std::atomic<int> dropped{0};
  std::vector<std::thread> silent;
  for (int i = 0; i < kSilent; ++i) {
    silent.emplace_back([&] {
      while (!stop) {
        hosts_raw::Conn idle;
        if (!idle.Connect(name)) {
          usleep(1000);
          continue;
        }
        // Reads what the server says (its hello) until it closes the connection.
        char buf[256];
        for (;;) {
          pollfd p = {idle.fd(), POLLIN, 0};
          if (stop) return;
          if (poll(&p, 1, 50) <= 0) continue;
          if (recv(idle.fd(), buf, sizeof(buf), 0) <= 0) break;
        }
        ++dropped;
      }
    });
  }
  hosts_test::PollUntil([&] { return dropped >= kSilent; }, testsupport::ScaledMs(60000), 100);
  EXPECT_GE(dropped.load(), kSilent) << "the silent peers were not let go";
  const int before = dropped;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ClientExchanges(name)) << "a client behind the silent peers";
  std::printf("a client behind %d silent peers connected and exchanged in %.0f ms; %d silent "
              "connections dropped meanwhile\n",
              kSilent,
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count(),
              dropped - before);
  stop = true;
  for (std::thread& t : silent) t.join();
}

TEST(HostLoad, ShutDownEndsWhateverTheServerIsDoing) {
  const std::string name = UniqueName("down");
  Peer server;
  ASSERT_GT(server.Connect("server", name), 0);
  // A client that stops reading: the shutdown's output wait lasts its whole
  // second for it.
  hosts_raw::Conn stuck;
  ASSERT_TRUE(hosts_raw::OpenWorker(&stuck, hosts_raw::RequestWorker(name, getpid()), getpid()));
  ASSERT_NE("", server.WaitLine("status 0 0 "));
  // Handed-out workers whose clients never come, one more than are kept.
  for (int i = 0; i < 65; ++i) ASSERT_NE("", hosts_raw::RequestWorker(name, getpid())) << i;
  // Service requests go on throughout the shutdown.
  RequestFlood flood(name, 1000000);
  hosts_test::PollUntil([&] { return flood.answered() >= 10; });
  ASSERT_GE(flood.answered(), 10);
  server.Command("sendbig 0 -1 " + std::to_string(8 << 20) + " 1");
  ASSERT_EQ("sent 1", server.WaitLine("sent "));

  const auto start = std::chrono::steady_clock::now();
  server.Command("shutdown 0");
  // A hang detector only: the shutdown itself is bounded by its 1 s wait.
  const std::string down = server.WaitLine("down ", testsupport::ScaledMs(20000));
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  flood.Stop();
  EXPECT_EQ("down 1", down) << "the shutdown did not return";
  std::printf("shutdown under load returned after %.0f ms (%d requests answered)\n", ms,
              flood.answered());
}

}  // namespace
