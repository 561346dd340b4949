// The client's connect: retries, a busy main channel, an empty spare pool and
// a server that never answers. The odd servers are written by hand.
#include <unistd.h>

#include <chrono>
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
    auto spent = Clock::now() - start;
    EXPECT_GE(spent, std::chrono::milliseconds(600)) << listening;  // three 200 ms sleeps
    EXPECT_LT(spent, std::chrono::seconds(11)) << listening;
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
  hosts_raw::Server server(name, [](hosts_raw::Conn& conn) {
    hosts_raw::RawFrame f;
    while (conn.Read(&f, 15000)) {
    }
  });
  ASSERT_TRUE(server.ok());
  auto start = Clock::now();
  EXPECT_EQ(nullptr, IPC_Connect(MODE_CLIENT, name.c_str()));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(11));

  // A server host is built on MainThread without a time limit: it comes back
  // only when the abandoned handshake no longer blocks that thread.
  auto built = std::async(std::launch::async, [] {
    return IPC_Connect(MODE_SERVER, UniqueName("after").c_str());
  });
  ASSERT_EQ(std::future_status::ready, built.wait_for(std::chrono::seconds(20)));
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

}  // namespace
