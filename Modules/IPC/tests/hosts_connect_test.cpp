// The client's connect: retries, a busy main channel, an empty spare pool and
// a server that never answers. The odd servers are written by hand.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "IPC.h"
#include "hosts_raw.h"
#include "hosts_test_util.h"

namespace {

using hosts_test::Peer;
using hosts_test::UniqueName;
using Clock = std::chrono::steady_clock;

TEST(HostConnect, GivesUpAfterThreeTriesWithSleepsBetween) {
  // No one on the name at all, and a listener that drops every connection.
  for (bool listening : {false, true}) {
    const std::string name = UniqueName("none");
    hosts_raw::Server drop(listening ? name : UniqueName("unused"),
                           [](hosts_raw::Conn& c) { c.Close(); });
    auto start = Clock::now();
    EXPECT_EQ(nullptr, IPC_Connect(MODE_CLIENT, name.c_str()));
    // Three 200 ms sleeps: a lower bound, which no load can break.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(600)) << listening;
    if (listening) {
      EXPECT_EQ(3, drop.accepted());
    }
  }
}

// Answers the id query, then the service request with an empty name.
void ServeEmptyPool(hosts_raw::Conn& conn) {
  conn.Write(hosts_raw::Hello(getpid()));
  hosts_raw::RawFrame f;
  while (conn.Read(&f, 5000)) {
    if (f.type != 29 && f.type != 24) continue;
    hosts_raw::Payload reply;
    reply.Int(static_cast<int32_t>(hosts_raw::GetU32(f.payload, 0)));
    if (f.type == 29)
      reply.Int(4242);
    else
      reply.Bytes("");
    conn.Write(hosts_raw::Frame(f.routing, hosts_raw::kReplyType, 0x0A, reply.bytes()));
  }
}

TEST(HostConnect, EmptySparePoolFailsWithoutAnotherTry) {
  const std::string name = UniqueName("empty");
  hosts_raw::Server server(name, &ServeEmptyPool);
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(nullptr, IPC_Connect(MODE_CLIENT, name.c_str()));
  EXPECT_EQ(1, server.accepted());
}

TEST(HostConnect, SilentServerCannotHoldMainThread) {
  const std::string name = UniqueName("silent");
  // It holds every connection, saying nothing, until the test lets it go:
  // the connect gives up by itself while it is still held.
  std::promise<void> let_go;
  std::shared_future<void> let_go_seen = let_go.get_future().share();
  hosts_raw::Server server(name, [let_go_seen](hosts_raw::Conn&) { let_go_seen.wait(); });
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(nullptr, IPC_Connect(MODE_CLIENT, name.c_str()));
  EXPECT_GE(server.accepted(), 1);
  let_go.set_value();

  // A server host is built on MainThread without a time limit: it comes back
  // only when the abandoned handshake no longer blocks that thread.
  auto built = std::async(std::launch::async, [] {
    return IPC_Connect(MODE_SERVER, UniqueName("after").c_str());
  });
  ASSERT_EQ(std::future_status::ready,
            built.wait_for(std::chrono::milliseconds(testsupport::ScaledMs(20000))));
  void* host = built.get();
  EXPECT_NE(nullptr, host);
  IPC_ShutDown(host);
}

TEST(HostConnect, ClientsConnectingAtOnceAllSucceed) {
  const std::string name = UniqueName("busy");
  void* server = IPC_Connect(MODE_SERVER, name.c_str());
  ASSERT_NE(nullptr, server);
  {
    Peer a, b, c;
    for (Peer* p : {&a, &b, &c}) p->Command("client " + name);
    std::set<std::string> ids;
    for (Peer* p : {&a, &b, &c}) {
      std::string line = p->WaitLine("host ");
      EXPECT_EQ(0u, line.find("host 0 ")) << line;
      ids.insert(line);
    }
    EXPECT_EQ(3u, ids.size());
  }
  IPC_ShutDown(server);
}

// The pipe files in the runtime folder that belong to a server process: its
// main pipe |name| and its workers, whose names begin with its process id.
std::set<std::string> PipeFilesOf(pid_t pid, const std::string& name) {
  std::set<std::string> files;
  DIR* dir = opendir(std::getenv("ORVANE_RUNTIME_DIR"));
  if (!dir) return files;
  const std::string worker = "chrome." + std::to_string(pid) + ".", main = "chrome." + name;
  while (dirent* e = readdir(dir)) {
    const std::string file = e->d_name;
    for (const char* prefix : {"pipe.", "pipelock."}) {
      if (file.compare(0, std::strlen(prefix), prefix) != 0) continue;
      const std::string part = file.substr(std::strlen(prefix));
      if (part.compare(0, worker.size(), worker) == 0 || part == main) files.insert(file);
    }
  }
  closedir(dir);
  return files;
}

// A server killed with its workers leaves its files in the runtime folder;
// the next server host of the user removes them, and a live server keeps its
// own and goes on serving.
TEST(HostFiles, ADeadServersFilesGoWithTheNextServerHost) {
  const std::string live_name = UniqueName("live"), dead_name = UniqueName("dead");
  Peer live, dead, clients;
  ASSERT_GT(live.Connect("server", live_name), 0);
  ASSERT_GT(clients.Connect("client", live_name), 0);
  ASSERT_GT(dead.Connect("server", dead_name), 0);
  for (int i = 0; i < 3; ++i) ASSERT_GT(clients.Connect("client", dead_name), 0);
  const std::set<std::string> live_files = PipeFilesOf(live.pid(), live_name);
  // A main pipe and a worker at least, two files each.
  EXPECT_GE(live_files.size(), 4u);
  dead.Kill();
  const std::set<std::string> dead_files = PipeFilesOf(dead.pid(), dead_name);
  // The main pipe and three workers handed out, two files each.
  EXPECT_GE(dead_files.size(), 8u) << "what the killed server left";

  void* next = IPC_Connect(MODE_SERVER, UniqueName("next").c_str());
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(PipeFilesOf(dead.pid(), dead_name), std::set<std::string>());
  for (const std::string& file : live_files)
    EXPECT_EQ(1u, PipeFilesOf(live.pid(), live_name).count(file)) << file;
  EXPECT_GT(clients.Connect("client", live_name), 0);
  IPC_ShutDown(next);
}

}  // namespace
