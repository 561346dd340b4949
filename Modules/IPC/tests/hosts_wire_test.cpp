// A peer that writes and reads every frame itself completes the handshake
// with the module's server host and exchanges messages with it, byte for byte.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "IPC.h"
#include "hosts_raw.h"
#include "hosts_test_util.h"

namespace {

using hosts_raw::Conn;
using hosts_raw::Frame;
using hosts_raw::Payload;
using hosts_raw::RawFrame;
using hosts_test::Event;
using hosts_test::IsMsg;
using hosts_test::IsStatus;
using hosts_test::Recorder;

class RawPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Get().Clear();
    name_ = hosts_test::UniqueName("wire");
    server_ = IPC_Connect(MODE_SERVER, name_.c_str());
    ASSERT_NE(nullptr, server_);
    server_id_ = IPC_GetCommunicationID(server_);
    IPC_AddListener(server_, &Recorder::OnMessage, nullptr);
    IPC_AddStatusCallback(server_, &Recorder::OnStatus, nullptr);
  }
  void TearDown() override { IPC_ShutDown(server_); }

  // The main channel may be restarting after an earlier client: retry briefly.
  bool ConnectMain(Conn* conn) {
    for (int i = 0; i < 100; ++i) {
      if (conn->Connect(name_)) {
        RawFrame hello;
        if (conn->Write(hosts_raw::Hello(getpid())) && conn->Read(&hello, 2000)) {
          EXPECT_EQ(hosts_raw::Hello(getpid()), hello.wire);
          return true;
        }
      }
      usleep(20 * 1000);
    }
    return false;
  }

  // Asks for a worker on a fresh main connection; returns its full name.
  std::string RequestWorker() {
    Conn main;
    if (!ConnectMain(&main)) return "";
    RawFrame reply;
    main.Write(hosts_raw::SyncRequest(29, 7));
    EXPECT_TRUE(main.Read(&reply));
    EXPECT_EQ(Frame(hosts_raw::kRoutingControl, hosts_raw::kReplyType, 0x0A,
                    Payload().Int(7).Int(server_id_).bytes()),
              reply.wire);

    main.Write(hosts_raw::SyncRequest(24, 8));
    if (!main.Read(&reply)) return "";
    EXPECT_EQ(hosts_raw::kRoutingControl, reply.routing);
    EXPECT_EQ(hosts_raw::kReplyType, reply.type);
    EXPECT_EQ(0x0Au, reply.flags);
    EXPECT_EQ(8u, hosts_raw::GetU32(reply.payload, 0));
    const uint32_t length = hosts_raw::GetU32(reply.payload, 4);
    EXPECT_EQ(8 + length, reply.payload.size());
    EXPECT_EQ(24 + length, reply.wire.size());
    return reply.payload.substr(8);
  }

  std::vector<Event> Messages(size_t count, int timeout_ms = 10000) {
    return Recorder::Get().WaitFor(IsMsg, count, timeout_ms);
  }

  std::string name_;
  void* server_ = nullptr;
  int server_id_ = 0;
};

TEST_F(RawPeer, HandshakeAndRoutingAreByteExact) {
  const std::string worker = RequestWorker();
  const size_t slash = worker.find('\\');
  ASSERT_NE(std::string::npos, slash) << worker;
  const int secret = std::stoi(worker.substr(slash + 1));

  Conn conn;
  ASSERT_TRUE(conn.Connect(worker));
  ASSERT_TRUE(conn.Write(hosts_raw::Hello(getpid(), secret)));
  RawFrame f;
  ASSERT_TRUE(conn.Read(&f));
  EXPECT_EQ(hosts_raw::Hello(getpid()), f.wire);  // a server end sends no secret

  conn.Write(hosts_raw::SyncRequest(29, 9));
  ASSERT_TRUE(conn.Read(&f));
  ASSERT_EQ(16u + 8u, f.wire.size());
  const int worker_id = static_cast<int>(hosts_raw::GetU32(f.payload, 4));
  EXPECT_EQ(server_id_ + 1, worker_id);

  auto connected = Recorder::Get().WaitFor(IsStatus, 1);
  ASSERT_EQ(1u, connected.size());
  EXPECT_EQ(STATUS_CONNECTED, connected[0].status);
  EXPECT_EQ(worker_id, connected[0].from);
  EXPECT_EQ(getpid(), connected[0].pid);

  // The three bytes a, b, c to 10000: 36 bytes on the wire.
  const std::string abc = hosts_raw::Routing(IPC_SERVER_ID, "abc");
  const unsigned char expected[] = {0x14, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x23, 0, 0, 0,
                                    0x02, 0, 0, 0, 0x10, 0x27, 0, 0, 0x03, 0, 0, 0,
                                    'a', 'b', 'c', 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(expected), sizeof(expected)), abc);
  conn.Write(abc);
  // Dropped: an empty payload; a count beyond the bytes present; a two-byte payload.
  conn.Write(hosts_raw::Routing(IPC_SERVER_ID, ""));
  conn.Write(Frame(hosts_raw::kRoutingControl, 35, 0x02,
                   Payload().Int(IPC_SERVER_ID).Int(100).Int(0).bytes()));
  conn.Write(Frame(hosts_raw::kRoutingControl, 35, 0x02, std::string("\x01\x02", 2)));
  // Extra bytes after the tag are ignored, a non-zero flag byte changes nothing.
  conn.Write(Frame(hosts_raw::kRoutingControl, 35, 0x02,
                   Payload().Int(server_id_).Bytes("xyz").Int(7).Int(-1).Int(99).bytes()));

  auto got = Messages(2);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ("abc", got[0].data);
  EXPECT_EQ("xyz", got[1].data);
  for (const Event& e : got) EXPECT_EQ(worker_id, e.from);

  ASSERT_TRUE(IPC_Send(server_, worker_id, const_cast<char*>("hello"), 5));
  ASSERT_TRUE(conn.Read(&f));
  EXPECT_EQ(hosts_raw::Routing(server_id_, "hello"), f.wire);
  EXPECT_EQ(2u, Messages(3, 200).size());
}

TEST_F(RawPeer, WrongSecretIsReportedWithPidZero) {
  const std::string worker = RequestWorker();
  const size_t slash = worker.find('\\');
  ASSERT_NE(std::string::npos, slash);
  const int secret = std::stoi(worker.substr(slash + 1));

  Conn conn;
  ASSERT_TRUE(conn.Connect(worker));
  conn.Write(hosts_raw::Hello(getpid(), secret == 1 ? 2 : secret - 1));
  auto status = Recorder::Get().WaitFor(IsStatus, 1);
  ASSERT_EQ(1u, status.size());
  EXPECT_EQ(STATUS_CHANNEL_ERROR, status[0].status);
  EXPECT_EQ(server_id_ + 1, status[0].from);
  EXPECT_EQ(0, status[0].pid);
}

TEST_F(RawPeer, OneWriteOfManyMessagesNoFilterTakesLeavesTheServerServing) {
  // Hello, 200 messages of a type nothing takes and an id query, in one
  // write: the IO thread reads them in one go and passes the 200 on.
  Conn conn;
  ASSERT_TRUE(ConnectMain(&conn));
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += Frame(5, 0x4321, 0, Payload().Int(i).bytes());
  burst += hosts_raw::SyncRequest(29, 11);
  ASSERT_TRUE(conn.Write(burst));
  RawFrame reply;
  ASSERT_TRUE(conn.Read(&reply)) << "the id query after the burst was not answered";
  EXPECT_EQ(Frame(hosts_raw::kRoutingControl, hosts_raw::kReplyType, 0x0A,
                  Payload().Int(11).Int(server_id_).bytes()),
            reply.wire);
  conn.Close();

  // A client of another process then connects and messages go both ways.
  hosts_test::Peer peer;
  ASSERT_GT(peer.Connect("client", name_), 0);
  peer.Command("send 0 " + std::to_string(IPC_SERVER_ID) + " ping");
  auto got = Messages(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("ping", got[0].data);
  ASSERT_TRUE(IPC_Send(server_, got[0].from, const_cast<char*>("pong"), 4));
  EXPECT_EQ("msg 0 " + std::to_string(server_id_) + " pong", peer.WaitLine("msg "));
}

}  // namespace
