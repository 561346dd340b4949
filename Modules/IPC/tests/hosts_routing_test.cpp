// Routing and status reports between real processes: the server host lives
// in this process or in a peer, clients in peers or here.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IPC.h"
#include "hosts_payload.h"
#include "hosts_raw.h"
#include "hosts_test_util.h"

namespace {

using hosts_test::Event;
using hosts_test::IsMsg;
using hosts_test::IsStatus;
using hosts_test::Peer;
using hosts_test::Recorder;
using hosts_test::UniqueName;
using hosts_payload::Pattern;

// A server host in this process with the recorder on it.
class ServerHere : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Get().Clear();
    name_ = UniqueName("srv");
    server_ = IPC_Connect(MODE_SERVER, name_.c_str());
    ASSERT_NE(nullptr, server_);
    server_id_ = IPC_GetCommunicationID(server_);
    IPC_AddListener(server_, &Recorder::OnMessage, reinterpret_cast<void*>(1));
    IPC_AddStatusCallback(server_, &Recorder::OnStatus, reinterpret_cast<void*>(1));
  }
  void TearDown() override {
    if (server_) IPC_ShutDown(server_);
  }

  void Send(int to, const std::string& text) {
    ASSERT_TRUE(IPC_Send(server_, to, const_cast<char*>(text.data()), text.size()));
  }

  std::vector<Event> MessagesFrom(int from, size_t count, int timeout_ms = hosts_test::kEventWaitMs) {
    return Recorder::Get().WaitFor([from](const Event& e) { return IsMsg(e) && e.from == from; },
                                   count, timeout_ms);
  }
  std::vector<Event> StatusFor(int channel, int status, size_t count,
                               int timeout_ms = hosts_test::kEventWaitMs) {
    return Recorder::Get().WaitFor(
        [=](const Event& e) { return IsStatus(e) && e.from == channel && e.status == status; },
        count, timeout_ms);
  }

  std::string name_;
  void* server_ = nullptr;
  int server_id_ = 0;
};

// Registered over all hosts with IPC_RegisterStatusCallback.
void AllHostsStatus(void* user_data, void* host, Status status, int channel, int pid) {
  Recorder::OnStatus(reinterpret_cast<void*>(100 + reinterpret_cast<intptr_t>(user_data)), host,
                     status, channel, pid);
}

TEST_F(ServerHere, ClientAndServerExchangeWithTheirOwnIdsAsSenders) {
  IPC_RegisterStatusCallback(&AllHostsStatus, reinterpret_cast<void*>(1));
  Peer client;
  const int id = client.Connect("client", name_);
  EXPECT_EQ(getpid() + 10001, id);  // the first spare of the first server

  auto connected = StatusFor(id, STATUS_CONNECTED, 2);
  ASSERT_EQ(2u, connected.size());
  for (const Event& e : connected) {
    EXPECT_EQ(client.pid(), e.pid);
    EXPECT_EQ(server_, e.host);
  }
  EXPECT_NE(connected[0].tag, connected[1].tag);  // once through each registration

  client.Command("send 0 10000 to-10000");
  client.Command("send 0 " + std::to_string(server_id_) + " to-server-id");
  auto got = MessagesFrom(id, 2);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("to-10000", got[0].data);
  EXPECT_EQ("to-server-id", got[1].data);

  Send(id, "by-handle");
  ASSERT_TRUE(IPC_Send(id, const_cast<char*>("by-id"), 5));
  EXPECT_EQ("msg 0 " + std::to_string(server_id_) + " by-handle", client.WaitLine("msg"));
  EXPECT_EQ("msg 0 " + std::to_string(server_id_) + " by-id", client.WaitLine("msg"));
}

TEST_F(ServerHere, BroadcastsReachEveryOtherClientButNotTheServer) {
  Peer a, b, c;
  const int ida = a.Connect("client", name_);
  const int idb = b.Connect("client", name_);
  const int idc = c.Connect("client", name_);
  ASSERT_TRUE(ida > 0 && idb > 0 && idc > 0);

  a.Command("send 0 -1 from-a");
  const std::string from_a = "msg 0 " + std::to_string(ida) + " from-a";
  EXPECT_EQ(from_a, b.WaitLine("msg"));
  EXPECT_EQ(from_a, c.WaitLine("msg"));

  Send(IPC_BROADCAST_ID, "from-server");
  const std::string from_server = "msg 0 " + std::to_string(server_id_) + " from-server";
  for (Peer* p : {&a, &b, &c}) EXPECT_EQ(from_server, p->WaitLine("msg"));

  // The broadcast went out before this marker on a's channel, so once the
  // marker is in, the server has seen all a sent.
  a.Command("send 0 10000 marker");
  auto got = MessagesFrom(ida, 1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("marker", got[0].data);
  EXPECT_TRUE(a.CollectLines("msg", 200).empty());  // a does not hear itself
}

TEST_F(ServerHere, OwnAndUnknownTargetsAreDroppedButAccepted) {
  Peer a, b;
  const int ida = a.Connect("client", name_);
  const int idb = b.Connect("client", name_);
  ASSERT_TRUE(ida > 0 && idb > 0);

  // From a client: its own id and an id without a worker.
  const std::string dropped[] = {std::to_string(ida), "12345", "0"};
  for (const std::string& target : dropped) {
    a.Command("send 0 " + target + " dropped");
    EXPECT_EQ("sent 1", a.WaitLine("sent"));
  }
  a.Command("send 0 " + std::to_string(idb) + " to-b");
  EXPECT_EQ("msg 0 " + std::to_string(ida) + " to-b", b.WaitLine("msg"));
  a.Command("send 0 10000 marker");
  auto got = MessagesFrom(ida, 1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("marker", got[0].data);

  // From the server: its own id and 10000 reach nobody.
  Send(server_id_, "self");
  Send(IPC_SERVER_ID, "self-10000");
  Send(ida, "last");
  EXPECT_EQ("msg 0 " + std::to_string(server_id_) + " last", a.WaitLine("msg"));
  EXPECT_TRUE(a.CollectLines("msg", 200).empty());
  EXPECT_TRUE(b.CollectLines("msg", 0).empty());
  for (const Event& e : Recorder::Get().Snapshot())
    if (IsMsg(e)) {
      EXPECT_EQ("marker", e.data);
    }
}

TEST_F(ServerHere, PayloadsOfEverySizeComeBackByteForByte) {
  Peer client;
  const int id = client.Connect("client", name_);
  ASSERT_GT(id, 0);
  client.Command("echo 0");
  ASSERT_EQ("echoing", client.WaitLine("echoing"));

  // Around the socket read size, the block classes and past the largest
  // block kept for reuse; then a burst of big ones back to back, which
  // outruns the reader and has several in flight at once.
  std::vector<size_t> sizes = {1,           3,           65535,       65536 + 3,
                               512 * 1024,  1048576 - 36, 1048576 + 7, 5 * 1048576 + 1,
                               17 * 1048576};
  for (int i = 0; i < 12; ++i) sizes.push_back(1048576 + 4 * i);
  std::vector<std::string> sent;
  for (size_t i = 0; i < sizes.size(); ++i) {
    sent.push_back(Pattern(sizes[i], static_cast<unsigned>(i)));
    Send(id, sent.back());
  }
  auto got = MessagesFrom(id, sent.size(), testsupport::ScaledMs(60000));
  ASSERT_EQ(sent.size(), got.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].size(), got[i].data.size()) << i;
    EXPECT_TRUE(sent[i] == got[i].data) << "message " << i << " of " << sizes[i] << " bytes";
  }
}

// Sends to a failed worker from the status callback that reports its
// failure: the send comes within the worker's second of grace, however
// slowly the test's own thread runs.
struct SendOnFailure {
  void* server;
  int channel;
  std::atomic<bool> sent{false};
};
void SendToTheFailedWorker(void* user_data, void*, Status status, int channel, int) {
  auto* late = static_cast<SendOnFailure*>(user_data);
  if (status != STATUS_CHANNEL_ERROR || channel != late->channel || late->sent.exchange(true)) return;
  IPC_Send(late->server, channel, const_cast<char*>("late"), 4);
}

TEST_F(ServerHere, DisconnectIsReportedAndTheWorkerGoesASecondLater) {
  Peer client;
  const int id = client.Connect("client", name_);
  ASSERT_GT(id, 0);
  const int pid = client.pid();
  ASSERT_EQ(1u, StatusFor(id, STATUS_CONNECTED, 1).size());
  SendOnFailure late;
  late.server = server_;
  late.channel = id;
  ASSERT_EQ(0, IPC_AddStatusCallback(server_, &SendToTheFailedWorker, &late));

  client.Kill();
  // The late send's report may follow the first one at once.
  auto errors = StatusFor(id, STATUS_CHANNEL_ERROR, 1);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(pid, errors[0].pid);
  EXPECT_EQ(server_, errors[0].host);

  // Within the second the failed worker still takes the send and reports again.
  EXPECT_EQ(2u, StatusFor(id, STATUS_CHANNEL_ERROR, 2).size());
  EXPECT_TRUE(late.sent);
  IPC_RemoveStatusCallback(&SendToTheFailedWorker, &late);

  // After it the worker is gone: a send reaches no channel and reports nothing.
  usleep(1500 * 1000);
  size_t before = StatusFor(id, STATUS_CHANNEL_ERROR, 100, 0).size();
  Send(id, "later");
  EXPECT_EQ(before, StatusFor(id, STATUS_CHANNEL_ERROR, before + 1, 500).size());
}

TEST_F(ServerHere, NothingIsReportedOnceTheLastShutDownBegins) {
  Peer client;
  const int id = client.Connect("client", name_);
  ASSERT_GT(id, 0);
  ASSERT_EQ(1u, StatusFor(id, STATUS_CONNECTED, 1).size());
  ASSERT_TRUE(IPC_ShutDown(server_));
  server_ = nullptr;
  EXPECT_EQ(0u, StatusFor(id, STATUS_CHANNEL_ERROR, 1, 300).size());
  // The client sees its connection go.
  EXPECT_NE("", client.WaitLine("status 0 2"));
}

TEST(ServerInPeer, ClientSeesOnlyTheErrorWhenItsServerEnds) {
  Recorder::Get().Clear();
  Peer server;
  const std::string name = UniqueName("peersrv");
  const int server_id = server.Connect("server", name);
  ASSERT_EQ(server.pid() + 10000, server_id);

  // Two clients of one server in this process are two hosts with two ids.
  void* first = IPC_Connect(MODE_CLIENT, name.c_str());
  void* second = IPC_Connect(MODE_CLIENT, name.c_str());
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first, second);
  EXPECT_EQ(server.pid() + 10001, IPC_GetCommunicationID(first));
  EXPECT_EQ(server.pid() + 10002, IPC_GetCommunicationID(second));
  IPC_AddListener(first, &Recorder::OnMessage, reinterpret_cast<void*>(1));
  IPC_AddListener(second, &Recorder::OnMessage, reinterpret_cast<void*>(2));
  IPC_AddStatusCallback(first, &Recorder::OnStatus, reinterpret_cast<void*>(1));

  // By target id, 10000 goes out through every client host of this process.
  ASSERT_TRUE(IPC_Send(IPC_SERVER_ID, const_cast<char*>("hi"), 2));
  std::set<std::string> heard = {server.WaitLine("msg"), server.WaitLine("msg")};
  EXPECT_EQ(1u, heard.count("msg 0 " + std::to_string(server.pid() + 10001) + " hi"));
  EXPECT_EQ(1u, heard.count("msg 0 " + std::to_string(server.pid() + 10002) + " hi"));

  server.Command("send 0 -1 all");
  auto got = Recorder::Get().WaitFor(IsMsg, 2);
  ASSERT_EQ(2u, got.size());
  for (const Event& e : got) {
    EXPECT_EQ(server_id, e.from);
    EXPECT_EQ("all", e.data);
  }

  const int server_pid = server.pid();
  server.Kill();
  auto status = Recorder::Get().WaitFor(IsStatus, 1);
  ASSERT_EQ(1u, status.size());
  EXPECT_EQ(STATUS_CHANNEL_ERROR, status[0].status);
  EXPECT_EQ(server_id, status[0].from);
  EXPECT_EQ(server_pid, status[0].pid);
  EXPECT_EQ(first, status[0].host);

  // The lost connection still accepts sends, which go nowhere.
  EXPECT_TRUE(IPC_Send(first, IPC_SERVER_ID, const_cast<char*>("x"), 1));
  usleep(200 * 1000);
  for (const Event& e : Recorder::Get().Snapshot())
    if (IsStatus(e)) {
      EXPECT_EQ(STATUS_CHANNEL_ERROR, e.status);
    }
  EXPECT_TRUE(IPC_ShutDown(first));
  EXPECT_TRUE(IPC_ShutDown(second));
}

// What was sent just before the host is shut down goes out whole, from a
// client and from a server; a peer that reads nothing holds the shutdown up
// for a bounded time only.
TEST(ShutDown, WritesWhatWasSentJustBefore) {
  // Several times what a socket takes at once, so the shutdown has to wait
  // for the peer to read; yet small enough that a peer on a loaded machine
  // reads it well within the shutdown's second (16 MiB took half of it).
  const std::string bytes = Pattern(size_t{1} << 20, 7);
  const std::string digest = hosts_payload::Digest(bytes.data(), bytes.size());
  char* data = const_cast<char*>(bytes.data());
  for (bool server_here : {false, true}) {
    SCOPED_TRACE(server_here ? "from a server" : "from a client");
    const std::string name = UniqueName("down");
    Peer peer;
    void* host = nullptr;
    int from = 0;
    if (server_here) {
      host = IPC_Connect(MODE_SERVER, name.c_str());
      ASSERT_NE(nullptr, host);
      from = IPC_GetCommunicationID(host);
      const int to = peer.Connect("client", name);
      ASSERT_GT(to, 0);
      ASSERT_TRUE(IPC_Send(host, to, data, bytes.size()));
    } else {
      ASSERT_GT(peer.Connect("server", name), 0);
      host = IPC_Connect(MODE_CLIENT, name.c_str());
      ASSERT_NE(nullptr, host);
      from = IPC_GetCommunicationID(host);
      ASSERT_TRUE(IPC_Send(host, IPC_SERVER_ID, data, bytes.size()));
    }
    ASSERT_TRUE(IPC_ShutDown(host));
    EXPECT_EQ("big 0 " + std::to_string(from) + " " + digest, peer.WaitLine("big "));
  }

  const std::string name = UniqueName("stuck");
  void* server = IPC_Connect(MODE_SERVER, name.c_str());
  ASSERT_NE(nullptr, server);
  hosts_raw::Conn stuck;
  ASSERT_TRUE(hosts_raw::OpenWorker(&stuck, hosts_raw::RequestWorker(name, getpid()), getpid()));
  ASSERT_TRUE(IPC_Send(server, IPC_BROADCAST_ID, data, bytes.size()));
  EXPECT_TRUE(IPC_ShutDown(server));
}

// A host's shutdown holds up no call for another host: the shut-down host
// leaves the registry first and then waits for its output, which here only
// ends when its peer reads.
TEST(ShutDown, CallsForOtherHostsDoNotWaitForIt) {
  Recorder::Get().Clear();
  // Far more than a socket takes at once, and small enough for the slower
  // sanitizer builds to write within the shutdown's second.
  const std::string bytes = Pattern(size_t{hosts_test::kSanitized ? 2 : 8} << 20, 11);
  const std::string name = UniqueName("closing");
  void* closing = IPC_Connect(MODE_SERVER, name.c_str());
  void* other = IPC_Connect(MODE_SERVER, UniqueName("other").c_str());
  ASSERT_TRUE(closing && other);
  const int closing_id = IPC_GetCommunicationID(closing);
  IPC_AddStatusCallback(closing, &Recorder::OnStatus, reinterpret_cast<void*>(1));
  hosts_raw::Conn reader;
  ASSERT_TRUE(hosts_raw::OpenWorker(&reader, hosts_raw::RequestWorker(name, getpid()), getpid()));
  auto connected = [](const Event& e) { return IsStatus(e) && e.status == STATUS_CONNECTED; };
  ASSERT_EQ(1u, Recorder::Get().WaitFor(connected, 1).size());
  ASSERT_TRUE(IPC_Send(closing, IPC_BROADCAST_ID, const_cast<char*>(bytes.data()), bytes.size()));

  std::thread shut([closing] { EXPECT_TRUE(IPC_ShutDown(closing)); });
  // The host has left the registry: its shutdown is under way.
  for (int i = 0; i < 100000 && IPC_GetCommunicationID(closing) != 0; ++i) usleep(100);
  EXPECT_EQ(0, IPC_GetCommunicationID(closing));
  EXPECT_TRUE(IPC_Send(other, 12345, const_cast<char*>("x"), 1));
  EXPECT_TRUE(IPC_Send(12345, const_cast<char*>("x"), 1));  // by id: the other server host
  EXPECT_EQ(-1, IPC_AddListener(closing, &Recorder::OnMessage, nullptr));

  // Only now does the peer read. The whole broadcast arrives: the shutdown
  // was still waiting for it when the calls above returned. Calls that had
  // waited for the shutdown would have returned only once its wait had given
  // up on the silent peer and dropped the rest.
  hosts_raw::RawFrame f;
  while (reader.Read(&f, hosts_test::kEventWaitMs) && f.type != 35) {
  }
  shut.join();
  EXPECT_TRUE(IPC_ShutDown(other));
  EXPECT_EQ(35u, f.type) << "no broadcast came";
  ASSERT_EQ(bytes.size() + 16, f.payload.size()) << "the broadcast was cut short";
  EXPECT_EQ(static_cast<uint32_t>(closing_id), hosts_raw::GetU32(f.payload, 0));
  EXPECT_TRUE(f.payload.compare(8, bytes.size(), bytes) == 0);
}

// Listener registration through the API, over two hosts.
bool OtherListener(void* user_data, int from, void* data, unsigned size) {
  return Recorder::OnMessage(reinterpret_cast<void*>(100 + reinterpret_cast<intptr_t>(user_data)),
                             from, data, size);
}

TEST(ServerInPeer, ListenerKeyIsTheFunctionAndRemovalCoversEveryHost) {
  Recorder::Get().Clear();
  Peer server;
  const std::string name = UniqueName("listen");
  ASSERT_GT(server.Connect("server", name), 0);
  void* first = IPC_Connect(MODE_CLIENT, name.c_str());
  void* second = IPC_Connect(MODE_CLIENT, name.c_str());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(0, IPC_AddListener(first, &Recorder::OnMessage, reinterpret_cast<void*>(1)));
  EXPECT_EQ(0, IPC_AddListener(first, &Recorder::OnMessage, reinterpret_cast<void*>(9)));
  EXPECT_EQ(0, IPC_AddListener(first, nullptr, nullptr));
  EXPECT_EQ(0, IPC_AddListener(second, &Recorder::OnMessage, reinterpret_cast<void*>(2)));
  EXPECT_EQ(0, IPC_AddListener(second, &OtherListener, reinterpret_cast<void*>(2)));

  server.Command("send 0 -1 one");
  auto got = Recorder::Get().WaitFor(IsMsg, 3);
  ASSERT_EQ(3u, got.size());
  std::multiset<intptr_t> tags;
  for (const Event& e : got) tags.insert(e.tag);
  EXPECT_EQ((std::multiset<intptr_t>{1, 2, 102}), tags);

  EXPECT_EQ(0, IPC_RemoveListener(&Recorder::OnMessage, reinterpret_cast<void*>(12345)));
  server.Command("send 0 -1 two");
  auto after = Recorder::Get().WaitFor(
      [](const Event& e) { return IsMsg(e) && e.data == "two"; }, 1);
  ASSERT_EQ(1u, after.size());
  EXPECT_EQ(102, after[0].tag);
  usleep(200 * 1000);
  EXPECT_EQ(4u, Recorder::Get().WaitFor(IsMsg, 5, 0).size());
  IPC_ShutDown(first);
  IPC_ShutDown(second);
}

}  // namespace
