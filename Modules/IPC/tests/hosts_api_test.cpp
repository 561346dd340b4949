// The exported API inside one process: argument checks, stale handles, the
// server name rules and the start and stop of the module's threads.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IPC.h"
#include "hosts_raw.h"
#include "hosts_test_util.h"

namespace {

using hosts_test::Peer;
using hosts_test::Recorder;
using hosts_test::UniqueName;
using testsupport::ScaledMs;

// Number of this process's threads with the given name.
int CountThreads(const std::string& name) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) ++count;
  }
  closedir(dir);
  return count;
}

bool ModuleThreadsRun() {
  return CountThreads("MainThread") == 1 && CountThreads("IOThread") == 1 &&
         CountThreads("EventThread") == 1;
}
bool NoModuleThreads() {
  return CountThreads("MainThread") == 0 && CountThreads("IOThread") == 0 &&
         CountThreads("EventThread") == 0;
}

TEST(IpcApi, RefusedConnectsStartNoThread) {
  struct Case {
    int mode;
    const char* name;
  } cases[] = {{0, "x"}, {3, "x"}, {-1, "x"}, {MODE_SERVER, nullptr}, {MODE_CLIENT, nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(nullptr, IPC_Connect(static_cast<Mode>(c.mode), c.name)) << c.mode;
  }
  EXPECT_TRUE(NoModuleThreads());
}

TEST(IpcApi, CallsWithoutALiveHostFailSoftly) {
  int foreign = 0;
  char byte = 'x';
  void* handles[] = {nullptr, &foreign};
  for (void* h : handles) {
    EXPECT_EQ(0, IPC_GetCommunicationID(h));
    EXPECT_EQ(-1, IPC_AddListener(h, &Recorder::OnMessage, nullptr));
    EXPECT_EQ(-1, IPC_AddStatusCallback(h, &Recorder::OnStatus, nullptr));
    EXPECT_FALSE(IPC_Send(h, IPC_SERVER_ID, &byte, 1));
    EXPECT_FALSE(IPC_ShutDown(h));
  }
  EXPECT_FALSE(IPC_Send(IPC_SERVER_ID, &byte, 1));
  EXPECT_EQ(0, IPC_RemoveListener(&Recorder::OnMessage, nullptr));
  EXPECT_EQ(0, IPC_RemoveStatusCallback(&Recorder::OnStatus, nullptr));
  IPC_RegisterStatusCallback(&Recorder::OnStatus, nullptr);

  // An ended handle behaves like a foreign one.
  void* server = IPC_Connect(MODE_SERVER, UniqueName("ended").c_str());
  ASSERT_NE(nullptr, server);
  ASSERT_TRUE(IPC_ShutDown(server));
  EXPECT_EQ(0, IPC_GetCommunicationID(server));
  EXPECT_EQ(-1, IPC_AddListener(server, &Recorder::OnMessage, nullptr));
  EXPECT_EQ(-1, IPC_AddStatusCallback(server, &Recorder::OnStatus, nullptr));
  EXPECT_FALSE(IPC_Send(server, 5, &byte, 1));
  EXPECT_FALSE(IPC_ShutDown(server));
}

TEST(IpcApi, FirstServerTakesPidPlus10000AndIsSharedByName) {
  const std::string name = UniqueName("twice");
  void* first = IPC_Connect(MODE_SERVER, name.c_str());
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(getpid() + 10000, IPC_GetCommunicationID(first));
  EXPECT_TRUE(ModuleThreadsRun());
  EXPECT_EQ(first, IPC_Connect(MODE_SERVER, name.c_str()));

  // A client of a name this process serves is refused at once, with no tries:
  // it needs no MainThread, which another connect holds meanwhile (its
  // server takes the connection and says nothing until it is let go).
  std::promise<void> let_go;
  std::shared_future<void> let_go_seen = let_go.get_future().share();
  hosts_raw::Server silent(UniqueName("silent"), [let_go_seen](hosts_raw::Conn&) { let_go_seen.wait(); });
  ASSERT_TRUE(silent.ok());
  std::atomic<bool> held_connect_returned{false};
  std::thread held([&] {
    EXPECT_EQ(nullptr, IPC_Connect(MODE_CLIENT, silent.name().c_str()));
    held_connect_returned = true;
  });
  hosts_test::PollUntil([&] { return silent.accepted() > 0; });
  EXPECT_EQ(1, silent.accepted()) << "the other connect never reached its server";
  EXPECT_EQ(nullptr, IPC_Connect(MODE_CLIENT, name.c_str()));
  EXPECT_FALSE(held_connect_returned) << "the refusal waited for MainThread";
  let_go.set_value();
  held.join();

  EXPECT_TRUE(IPC_ShutDown(first));
  EXPECT_FALSE(IPC_ShutDown(first));  // the second holder's handle has ended too
  EXPECT_TRUE(NoModuleThreads());
}

TEST(IpcApi, SendRefusesEmptyPayloadsAndAcceptsUnknownTargets) {
  void* server = IPC_Connect(MODE_SERVER, UniqueName("send").c_str());
  ASSERT_NE(nullptr, server);
  char byte = 'x';
  EXPECT_FALSE(IPC_Send(server, 12345, &byte, 0));
  EXPECT_FALSE(IPC_Send(server, 12345, nullptr, 1));
  EXPECT_FALSE(IPC_Send(12345, &byte, 0));
  EXPECT_FALSE(IPC_Send(12345, nullptr, 1));
  EXPECT_TRUE(IPC_Send(server, 12345, &byte, 1));
  EXPECT_TRUE(IPC_Send(server, IPC_GetCommunicationID(server), &byte, 1));
  EXPECT_TRUE(IPC_Send(12345, &byte, 1));
  EXPECT_TRUE(IPC_Send(IPC_SERVER_ID, &byte, 1));  // no client host selected
  EXPECT_TRUE(IPC_ShutDown(server));
  EXPECT_FALSE(IPC_Send(12345, &byte, 1));
}

// Threads that keep sending while another shuts their host down: every send
// is accepted or refused, and none reaches the host once it is gone (the
// sanitizer builds see any use of freed memory). The sends accepted last wait
// on MainThread behind the host's removal.
TEST(IpcApi, SendsRacingTheShutDownOfTheirHostAreSafe) {
  for (int round = 0; round < 10; ++round) {
    void* server = IPC_Connect(MODE_SERVER, UniqueName("race").c_str());
    ASSERT_NE(nullptr, server);
    std::atomic<bool> go{true};
    std::atomic<long> accepted{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i)
      senders.emplace_back([&] {
        char bytes[64] = {};
        while (go.load() && IPC_Send(server, 12345, bytes, sizeof bytes)) ++accepted;
      });
    // The shutdown comes while the senders are at work.
    hosts_test::PollUntil([&] { return accepted.load() >= 1000; });
    EXPECT_TRUE(IPC_ShutDown(server)) << round;
    go = false;
    for (std::thread& t : senders) t.join();
    EXPECT_GT(accepted.load(), 0) << round;
    char byte = 'x';
    EXPECT_FALSE(IPC_Send(server, 12345, &byte, 1)) << round;
    EXPECT_TRUE(NoModuleThreads()) << round;
  }
}

// Status reports of a registration made by IPC_RegisterStatusCallback before
// any host existed; it must stay registered nowhere.
int g_early_status_calls = 0;
void EarlyStatus(void*, void*, Status, int, int) { ++g_early_status_calls; }

TEST(IpcApi, ConnectAfterTheLastShutDownWorksAsTheFirst) {
  IPC_RegisterStatusCallback(&EarlyStatus, nullptr);
  const std::string name = UniqueName("again");
  for (int round = 0; round < 2; ++round) {
    Recorder::Get().Clear();
    void* server = IPC_Connect(MODE_SERVER, name.c_str());
    ASSERT_NE(nullptr, server) << round;
    EXPECT_TRUE(ModuleThreadsRun());
    IPC_AddListener(server, &Recorder::OnMessage, reinterpret_cast<void*>(1));
    IPC_AddStatusCallback(server, &Recorder::OnStatus, reinterpret_cast<void*>(1));
    {
      Peer peer;
      int id = peer.Connect("client", name);
      ASSERT_GT(id, 0) << round;
      peer.Command("send 0 10000 round" + std::to_string(round));
      auto got = Recorder::Get().WaitFor(
          [&](const hosts_test::Event& e) { return hosts_test::IsMsg(e) && e.from == id; }, 1);
      ASSERT_EQ(1u, got.size()) << round;
      EXPECT_EQ("round" + std::to_string(round), got[0].data);
      peer.Command("shutdown 0");
      EXPECT_EQ("down 1", peer.WaitLine("down"));
    }
    EXPECT_TRUE(IPC_ShutDown(server));
    EXPECT_TRUE(NoModuleThreads()) << round;
  }
  EXPECT_EQ(0, g_early_status_calls);
}

// Runs |call| on a thread of its own; a call still running after |ms| ends
// the test program with |stuck| (a deadlock would otherwise hold it until
// the suite's own time limit).
void WithinOrDie(int ms, const std::function<void()>& call, const char* stuck) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([call, done] {
    call();
    *done = true;
  }).detach();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::ScaledMs(ms));
  while (!*done) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "%s\n", stuck);
      std::_Exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// What a callback on EventThread does during the last host's shutdown, and
// what the test waits for.
struct InCallback {
  void* host = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool left = false;
  bool shut_down = false;
  void* connected = nullptr;
  std::string name;

  void Set(bool InCallback::*flag) {
    std::lock_guard<std::mutex> hold(lock);
    this->*flag = true;
    changed.notify_all();
  }
  bool Wait(bool InCallback::*flag) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(testsupport::ScaledMs(15000)),
                            [&] { return this->*flag; });
  }
};

// True while a host of this process exists: a send to an id that only a
// server host could carry selects none here and sends nothing.
bool AnyHost() {
  char byte = 'x';
  return IPC_Send(12345, &byte, 1);
}

// A listener that connects again while the host it runs for is being shut
// down, as the last one: once the host is gone and the threads may be
// stopping, waiting for this very callback.
bool ConnectDuringTheShutDown(void* user_data, int, void*, unsigned) {
  InCallback* c = static_cast<InCallback*>(user_data);
  if (c->entered) return true;
  c->Set(&InCallback::entered);
  hosts_test::PollUntil([] { return !AnyHost(); });
  c->connected = IPC_Connect(MODE_CLIENT, c->name.c_str());
  c->Set(&InCallback::left);
  return true;
}

// A client host whose server echoes, and a first message that its callback
// runs for: the server's echo.
void* EchoedClient(Peer* server, const std::string& name) {
  if (server->Connect("server", name) <= 0) return nullptr;
  server->Command("echo 0");
  if (server->WaitLine("echoing").empty()) return nullptr;
  return IPC_Connect(MODE_CLIENT, name.c_str());
}

// The echo of |text| from the server reaches |host|'s listener.
bool Echoes(void* host, const std::string& text) {
  Recorder::Get().Clear();
  IPC_AddListener(host, &Recorder::OnMessage, reinterpret_cast<void*>(7));
  IPC_Send(host, IPC_SERVER_ID, const_cast<char*>(text.data()), text.size());
  auto got = Recorder::Get().WaitFor(
      [&](const hosts_test::Event& e) { return hosts_test::IsMsg(e) && e.data == text; }, 1);
  return got.size() == 1;
}

// The last host's shutdown stops the threads outside the environment's lock,
// and a connect that a callback makes meanwhile keeps them or starts fresh
// ones: whichever comes first, the callback's host works, and the shutdown
// returns.
TEST(LastShutDown, ACallbackThatConnectsMeanwhileGetsAWorkingHost) {
  const std::string name = UniqueName("cbconnect");
  Peer server;
  InCallback c;
  c.name = name;
  c.host = EchoedClient(&server, name);
  ASSERT_NE(nullptr, c.host);
  IPC_AddListener(c.host, &ConnectDuringTheShutDown, &c);
  ASSERT_TRUE(IPC_Send(c.host, IPC_SERVER_ID, const_cast<char*>("go"), 2));
  ASSERT_TRUE(c.Wait(&InCallback::entered));
  WithinOrDie(20000, [&] { EXPECT_TRUE(IPC_ShutDown(c.host)); },
              "IPC_ShutDown waits for a callback that waits for it");
  ASSERT_TRUE(c.Wait(&InCallback::left));
  ASSERT_NE(nullptr, c.connected);
  EXPECT_NE(0, IPC_GetCommunicationID(c.connected));
  EXPECT_TRUE(ModuleThreadsRun());
  EXPECT_TRUE(Echoes(c.connected, "after"));
  EXPECT_TRUE(IPC_ShutDown(c.connected));
  EXPECT_TRUE(NoModuleThreads());
}

// Callbacks that shut the last host down themselves.
bool ShutDownFromListener(void* user_data, int, void*, unsigned) {
  InCallback* c = static_cast<InCallback*>(user_data);
  if (!c->shut_down) {
    c->shut_down = IPC_ShutDown(c->host);
    c->Set(&InCallback::left);
  }
  return true;
}
void ShutDownFromStatus(void* user_data, void*, Status, int, int) {
  ShutDownFromListener(user_data, 0, nullptr, 0);
}

// On EventThread the threads cannot be stopped (EventThread would wait for
// itself, then free the loop it runs): the host is shut down, the threads
// run on, and the next last shutdown from elsewhere stops them.
TEST(LastShutDown, FromItsOwnCallbackEndsTheHostAndLeavesTheThreadsRunning) {
  struct Case {
    const char* what;
    bool status;  // a status callback on the lost server, else a listener on its echo
  } cases[] = {{"listener", false}, {"status callback", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string name = UniqueName("cbdown");
    std::unique_ptr<Peer> server(new Peer);
    InCallback c;
    c.host = EchoedClient(server.get(), name);
    ASSERT_NE(nullptr, c.host);
    if (k.status) {
      // The registration is posted to EventThread ahead of the report of the
      // server's end.
      IPC_AddStatusCallback(c.host, &ShutDownFromStatus, &c);
      server.reset();
    } else {
      IPC_AddListener(c.host, &ShutDownFromListener, &c);
      ASSERT_TRUE(IPC_Send(c.host, IPC_SERVER_ID, const_cast<char*>("go"), 2));
    }
    WithinOrDie(20000, [&] { EXPECT_TRUE(c.Wait(&InCallback::left)); },
                "IPC_ShutDown in a callback did not return");
    EXPECT_TRUE(c.shut_down);
    EXPECT_EQ(0, IPC_GetCommunicationID(c.host));
    EXPECT_FALSE(AnyHost());
    EXPECT_TRUE(ModuleThreadsRun());

    if (!server) server.reset(new Peer);
    void* next = EchoedClient(server.get(), name);
    ASSERT_NE(nullptr, next);
    EXPECT_TRUE(Echoes(next, "next"));
    EXPECT_TRUE(IPC_ShutDown(next));
    EXPECT_TRUE(NoModuleThreads());
  }
}

// A process that returns from main with the module's threads still running
// (a failed client connect, or live hosts never shut down) ends cleanly: exit
// status 0, which under the sanitizers also means no leak and no race.
TEST(IpcApi, ProcessExitWithLiveThreadsAndHostsIsClean) {
  const std::string name = UniqueName("exit");
  Peer failed, server, client;
  EXPECT_EQ(-1, failed.Connect("client", UniqueName("nobody")));
  ASSERT_GT(server.Connect("server", name), 0);
  ASSERT_GT(client.Connect("client", name), 0);
  client.Command("send 0 10000 bye");
  ASSERT_NE("", server.WaitLine("msg"));
  for (Peer* p : {&failed, &client, &server}) {
    p->Command("quit");
    int status = -1;
    ASSERT_TRUE(p->WaitExit(ScaledMs(20000), &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// The tests' own peer helper: a command to a peer that has ended is lost,
// and the SIGPIPE of the write does not end the test program.
TEST(PeerHelper, CommandsToAPeerThatHasEndedAreLost) {
  Peer peer;
  peer.Kill();
  for (int i = 0; i < 3; ++i) peer.Command("send 0 10000 after-the-end");
  EXPECT_EQ("", peer.WaitLine("sent", 0));
}

}  // namespace
