// Channel ends over real sockets in the runtime folder: handshake, secrets,
// single instance, peer credentials, ordering, closing and the size limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChannelMsg_ClientQueryId.h"
#include "ChannelMsg_RoutingMessage.h"
#include "IPC_ChannelClient.h"
#include "IPC_ChannelId.h"
#include "IPC_ChannelService.h"
#include "IPC_ThreadEnviroment.h"
#include "IPC_ThreadId.h"
#include "base/bind.h"
#include "base/location.h"
#include "base/waitable_event.h"
#include "ipc/byte_budget.h"
#include "ipc/ipc_channel.h"
#include "ipc/ipc_channel_proxy.h"
#include "second_user.h"
#include "sanitizer.h"

namespace {

const uint32_t kTestType = 1000;

// Records what a channel's filter sees on the IO thread; takes messages of
// kTestType and keeps their int payload.
class RecordingFilter : public IPC::ChannelProxy::MessageFilter {
 public:
  void OnFilterAdded(IPC::Channel*) override {
    std::lock_guard<std::mutex> hold(lock_);
    added_ = true;
    changed_.notify_all();
  }
  void OnChannelConnected(int32_t pid) override {
    std::lock_guard<std::mutex> hold(lock_);
    pids_.push_back(pid);
    changed_.notify_all();
  }
  void OnChannelError() override {
    std::lock_guard<std::mutex> hold(lock_);
    ++errors_;
    changed_.notify_all();
  }
  bool OnMessageReceived(const IPC::Message& m) override {
    if (m.type() != kTestType) return false;
    IPC::PickleIterator it(m);
    int v = 0;
    it.ReadInt(&v);
    std::string filler;
    it.ReadString(&filler);
    std::lock_guard<std::mutex> hold(lock_);
    values_.push_back(v);
    filler_bytes_.push_back(filler.size() - std::count(filler.begin(), filler.end(), 'f'));
    filler_sizes_.push_back(filler.size());
    changed_.notify_all();
    return true;
  }

  // Waits up to |seconds| for |pred| to hold under the lock.
  template <typename P>
  bool WaitFor(P pred, int seconds = 20) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(testsupport::ScaledSeconds(seconds)),
                             [&] { return pred(); });
  }
  int errors() {
    std::lock_guard<std::mutex> hold(lock_);
    return errors_;
  }
  std::vector<int32_t> pids() {
    std::lock_guard<std::mutex> hold(lock_);
    return pids_;
  }
  std::vector<int> values() {
    std::lock_guard<std::mutex> hold(lock_);
    return values_;
  }
  bool WaitForError(int seconds = 20) {
    return WaitFor([&] { return errors_ > 0; }, seconds);
  }
  bool WaitForAdded() {
    return WaitFor([&] { return added_; });
  }
  bool WaitForConnect() {
    return WaitFor([&] { return !pids_.empty(); });
  }
  bool WaitForValues(size_t n) {
    return WaitFor([&] { return values_.size() >= n; });
  }

 private:
  ~RecordingFilter() override {}

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int32_t> pids_;
  std::vector<int> values_;
  int errors_ = 0;
  bool added_ = false;

 public:
  // Per message: the size of a trailing filler string, and how many of its
  // bytes are not 'f'.
  std::vector<size_t> filler_sizes_;
  std::vector<size_t> filler_bytes_;
};

IPC::Message* TestMessage(int value) {
  IPC::Message* m =
      new IPC::Message(IPC::Message::MSG_ROUTING_CONTROL, kTestType, IPC::Message::PRIORITY_NORMAL);
  m->WriteInt(value);
  return m;
}

std::string UniqueName() {
  static int counter = 0;
  return "wiretest." + std::to_string(getpid()) + "." + std::to_string(++counter);
}

// Sends what the process writes to stderr into a file while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    path_ = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
            "/wire-stderr-" + std::to_string(getpid()) + "-" + std::to_string(++count_);
    saved_ = dup(STDERR_FILENO);
    int fd = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() {
    Restore();
    unlink(path_.c_str());
  }
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  static int count_;
  std::string path_;
  int saved_ = -1;
};
int StderrCapture::count_ = 0;

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = new IPC_ThreadEnviroment;
    ASSERT_TRUE(env_->Init());
  }
  void TearDown() override {
    OnMain([&] {
      server_ = nullptr;
      client_ = nullptr;
      second_ = nullptr;
    });
    env_->Stop();
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // Runs |fn| on MainThread and waits for it.
  template <typename F>
  void OnMain(F fn) {
    ASSERT_TRUE(IPC_ThreadEnviroment::PostTaskAndWait(THREAD_MAIN, FROM_HERE, base::Bind(fn),
                                                      30000));
  }

  // A server end on |name| with a recording filter.
  scoped_refptr<RecordingFilter> StartServer(const std::string& name) {
    scoped_refptr<RecordingFilter> filter(new RecordingFilter);
    OnMain([&] {
      server_ = new IPC_ChannelService;
      ASSERT_TRUE(server_->Init(name));
      server_->AddFilter(filter.get());
    });
    // From here on the filter sees every event of the channel.
    EXPECT_TRUE(filter->WaitForAdded());
    return filter;
  }

  bool ClientInit(scoped_refptr<IPC_ChannelClient>* client, const std::string& name) {
    bool ok = false;
    OnMain([&] {
      if (!*client) *client = new IPC_ChannelClient;
      ok = (*client)->Init(name);
    });
    return ok;
  }

  // A server end on |name| in a process of its own, which serves until
  // |*to_child| is closed. Returns the end's channel id, 0 when it failed.
  int StartPeer(const std::string& name, pid_t* pid, int* to_child) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return 0;
    *pid = fork();
    if (*pid == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      close(in[1]);
      close(out[0]);
      execl(CHANNEL_PEER_PATH, CHANNEL_PEER_PATH, name.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    children_.push_back(*pid);
    close(in[0]);
    close(out[1]);
    *to_child = in[1];
    FILE* from = fdopen(out[0], "r");
    int id = 0;
    if (fscanf(from, "%d", &id) != 1) id = 0;
    fclose(from);
    return id;
  }

  scoped_refptr<IPC_ThreadEnviroment> env_;
  scoped_refptr<IPC_ChannelService> server_;
  scoped_refptr<IPC_ChannelClient> client_;
  scoped_refptr<IPC_ChannelClient> second_;
  std::vector<pid_t> children_;
};

TEST_F(ChannelTest, HellosCrossAndClientLearnsTheServerEndsId) {
  const std::string name = UniqueName();
  scoped_refptr<RecordingFilter> server_filter = StartServer(name);
  ASSERT_TRUE(ClientInit(&client_, name));
  EXPECT_EQ(client_->GetChannelId(), server_->GetChannelId());
  ASSERT_TRUE(server_filter->WaitForConnect());
  EXPECT_EQ(server_filter->pids(), std::vector<int32_t>{getpid()});

  // A filter added after the server's hello hears of the connection at once.
  scoped_refptr<RecordingFilter> late(new RecordingFilter);
  OnMain([&] { client_->AddFilter(late.get()); });
  ASSERT_TRUE(late->WaitForConnect());
  EXPECT_EQ(late->pids(), std::vector<int32_t>{getpid()});
  EXPECT_EQ(server_filter->errors(), 0);
}

TEST_F(ChannelTest, WorkerEndChecksTheSecretInTheClientsHello) {
  struct Case {
    const char* what;
    bool ok;
  } cases[] = {{"full id", true}, {"wrong secret", false}, {"no secret", false}};
  for (const Case& c : cases) {
    scoped_refptr<RecordingFilter> filter = StartServer("");
    const std::string id = server_->GetChannelName();
    const std::string before = id.substr(0, id.find('\\'));
    const int32_t secret = IPC::Channel::ParseSecret(id);
    std::string name = id;
    if (std::string(c.what) == "wrong secret")
      name = before + "\\" + std::to_string(secret == INT_MAX ? secret - 1 : secret + 1);
    if (std::string(c.what) == "no secret") name = before + "\\0";

    scoped_refptr<IPC_ChannelClient> client;
    EXPECT_EQ(ClientInit(&client, name), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(client->GetChannelId(), server_->GetChannelId());
      ASSERT_TRUE(filter->WaitForConnect());
      EXPECT_EQ(filter->errors(), 0) << c.what;
    } else {
      EXPECT_TRUE(filter->WaitForError()) << c.what;
      EXPECT_TRUE(filter->pids().empty()) << c.what;
    }
    OnMain([&] {
      client = nullptr;
      server_ = nullptr;
    });
  }
}

TEST_F(ChannelTest, WorkerEndRefusesAMessageBeforeTheHello) {
  scoped_refptr<RecordingFilter> filter = StartServer("");
  sockaddr_un addr;
  socklen_t len;
  ASSERT_EQ(IPC::Channel::SocketAddressForPipe(
      IPC::Channel::PipeName(server_->GetChannelName(), nullptr), &addr, &len), 0);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  std::unique_ptr<IPC::Message> first(TestMessage(5));
  ASSERT_EQ(send(fd, first->data(), first->size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(first->size()));
  EXPECT_TRUE(filter->WaitForError());
  EXPECT_TRUE(filter->values().empty());
  close(fd);
}

TEST_F(ChannelTest, SecondClientOfAConnectedPipeFailsAtOnce) {
  const std::string name = UniqueName();
  StartServer(name);
  ASSERT_TRUE(ClientInit(&client_, name));
  EXPECT_FALSE(ClientInit(&second_, name));
  // The first connection is unharmed.
  OnMain([&] { EXPECT_TRUE(client_->Send(TestMessage(1))); });
}

TEST_F(ChannelTest, ClientWithoutServerFailsAndCanBeInitialisedAgain) {
  const std::string name = UniqueName();
  {
    StderrCapture capture;
    EXPECT_FALSE(ClientInit(&client_, name));
    capture.Restore();
    EXPECT_NE(capture.Text().find("Unable to create pipe \"\\\\.\\pipe\\chrome." + name +
                                  "\" in client mode. Error :2"),
              std::string::npos)
        << capture.Text();
  }
  StartServer(name);
  EXPECT_TRUE(ClientInit(&client_, name));
  EXPECT_EQ(client_->GetChannelId(), server_->GetChannelId());
}

TEST_F(ChannelTest, ClientInitArguments) {
  const std::string name = UniqueName();
  StartServer(name);
  EXPECT_FALSE(ClientInit(&client_, ""));
  ASSERT_TRUE(ClientInit(&client_, name));
  EXPECT_TRUE(ClientInit(&client_, name));  // already on that name
  EXPECT_FALSE(ClientInit(&client_, name + "x"));
  // Off any module thread there is no message loop.
  scoped_refptr<IPC_ChannelClient> off_thread(new IPC_ChannelClient);
  EXPECT_FALSE(off_thread->Init(name));
}

TEST_F(ChannelTest, ServerEndLifecycle) {
  OnMain([&] {
    server_ = new IPC_ChannelService;
    const int id = server_->GetChannelId();
    EXPECT_FALSE(server_->Close());  // never initialised
    EXPECT_TRUE(server_->Init(""));
    const std::string generated = server_->GetChannelName();
    EXPECT_NE(generated.find('\\'), std::string::npos);
    EXPECT_FALSE(server_->Init("other"));
    EXPECT_EQ(server_->GetChannelName(), generated);
    EXPECT_TRUE(server_->Close());
    EXPECT_FALSE(server_->Close());
    // Initialised again: same name, same id, a new pipe.
    EXPECT_TRUE(server_->Init(generated));
    EXPECT_EQ(server_->GetChannelId(), id);
  });
  // The old pipe closes on the IO thread, then the new one takes the name.
  ASSERT_TRUE(IPC_ThreadEnviroment::PostTaskAndWait(THREAD_IO, FROM_HERE, base::Bind([] {}),
                                                    30000));
  ASSERT_TRUE(ClientInit(&client_, server_->GetChannelName()));
  EXPECT_EQ(client_->GetChannelId(), server_->GetChannelId());
}

TEST_F(ChannelTest, MessagesSentBeforeInitGoOutFirstAndInOrder) {
  const std::string name = UniqueName();
  OnMain([&] {
    server_ = new IPC_ChannelService;
    EXPECT_TRUE(server_->Send(TestMessage(1)));
    EXPECT_TRUE(server_->Send(TestMessage(2)));
    ASSERT_TRUE(server_->Init(name));
  });
  ASSERT_TRUE(ClientInit(&client_, name));
  scoped_refptr<RecordingFilter> received(new RecordingFilter);
  OnMain([&] {
    client_->AddFilter(received.get());
    EXPECT_TRUE(server_->Send(TestMessage(3)));
    for (int i = 4; i < 200; ++i) server_->Send(TestMessage(i));
  });
  ASSERT_TRUE(received->WaitForValues(199));
  std::vector<int> expected;
  for (int i = 1; i < 200; ++i) expected.push_back(i);
  EXPECT_EQ(received->values(), expected);
}

TEST_F(ChannelTest, LargeMessagesBeyondTheSocketBufferArriveWholeAndInOrder) {
  const std::string name = UniqueName();
  StartServer(name);
  ASSERT_TRUE(ClientInit(&client_, name));
  scoped_refptr<RecordingFilter> received(new RecordingFilter);
  const int kCount = 40;
  const std::string filler(256 * 1024 + 3, 'f');
  OnMain([&] {
    client_->AddFilter(received.get());
    for (int i = 0; i < kCount; ++i) {
      IPC::Message* m = TestMessage(i);
      m->WriteString(filler);
      server_->Send(m);
    }
  });
  ASSERT_TRUE(received->WaitForValues(kCount));
  std::vector<int> expected;
  for (int i = 0; i < kCount; ++i) expected.push_back(i);
  EXPECT_EQ(received->values(), expected);
  EXPECT_EQ(received->filler_sizes_, std::vector<size_t>(kCount, filler.size()));
  EXPECT_EQ(received->filler_bytes_, std::vector<size_t>(kCount, 0));
}

TEST_F(ChannelTest, ClientEndSendsFromOtherThreadsThroughItsSyncFilter) {
  const std::string name = UniqueName();
  scoped_refptr<RecordingFilter> server_filter = StartServer(name);
  ASSERT_TRUE(ClientInit(&client_, name));
  // This thread is not the one that initialised the end.
  EXPECT_TRUE(client_->Send(TestMessage(7)));
  ASSERT_TRUE(server_filter->WaitForValues(1));
  EXPECT_EQ(server_filter->values(), std::vector<int>{7});

  int id = -1;
  EXPECT_TRUE(client_->Send(new ChannelMsg_ClientQueryId(&id)));
  EXPECT_EQ(id, server_->GetChannelId());
}

TEST_F(ChannelTest, CloseWaitReturnsWhileTheIOThreadIsBusy) {
  const std::string name = UniqueName();
  StartServer(name);
  ASSERT_TRUE(ClientInit(&client_, name));

  base::WaitableEvent release(true, false);
  std::atomic<bool> io_ran_on{false};
  ASSERT_TRUE(IPC_ThreadEnviroment::PostTask(THREAD_IO, FROM_HERE, base::Bind([&] {
                                               release.TimedWait(
                                                   base::TimeDelta::FromSeconds(30));
                                               io_ran_on = true;
                                             })));
  OnMain([&] { EXPECT_TRUE(client_->Close()); });
  // Close returned although the IO thread has not run the close yet.
  EXPECT_FALSE(io_ran_on.load());
  release.Signal();
  // The blocker has finished once a later IO task runs.
  ASSERT_TRUE(IPC_ThreadEnviroment::PostTaskAndWait(THREAD_IO, FROM_HERE, base::Bind([] {}),
                                                    30000));
  EXPECT_TRUE(io_ran_on.load());
  OnMain([&] { EXPECT_FALSE(client_->Send(TestMessage(1))); });
}

TEST_F(ChannelTest, ClientClosesItselfWhenTheServerProcessEnds) {
  const std::string name = UniqueName();
  int to_child = -1;
  pid_t pid = 0;
  const int peer_id = StartPeer(name, &pid, &to_child);
  EXPECT_EQ(peer_id, pid + 10000);

  ASSERT_TRUE(ClientInit(&client_, name));
  EXPECT_EQ(client_->GetChannelId(), peer_id);

  close(to_child);  // the peer ends
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  children_.clear();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The end closes itself on MainThread; from then on sends fail.
  bool closed = false;
  for (int i = 0; i < testsupport::ScaledMs(200) && !closed; ++i) {  // 10 s, more when sanitized
    OnMain([&] {
      ChannelMsg_RoutingData data;
      data.m_vecData.assign(1, 'x');
      closed = !client_->Send(new ChannelMsg_RoutingMessage(10000, data));
    });
    if (!closed) usleep(50 * 1000);
  }
  EXPECT_TRUE(closed);
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// One server end per name: a live one keeps the name, a killed one leaves its
// socket file, which the next server replaces; a closed one takes its files.
TEST_F(ChannelTest, ServerEndIsTheOnlyOneAndItsFilesGoWithIt) {
  const std::string name = UniqueName();
  std::string socket_path, lock_path;
  ASSERT_EQ(IPC::Channel::SocketPathForPipe(IPC::Channel::PipeName(name, nullptr), &socket_path,
                                            &lock_path),
            0);
  int to_child = -1;
  pid_t pid = 0;
  ASSERT_NE(StartPeer(name, &pid, &to_child), 0);
  EXPECT_TRUE(Exists(socket_path));
  EXPECT_TRUE(Exists(lock_path));
  {
    StderrCapture capture;
    OnMain([&] {
      server_ = new IPC_ChannelService;
      ASSERT_TRUE(server_->Init(name));
    });
    // The pipe fails when the IO thread connects it.
    ASSERT_TRUE(IPC_ThreadEnviroment::PostTaskAndWait(THREAD_IO, FROM_HERE, base::Bind([] {}),
                                                      30000));
    capture.Restore();
    EXPECT_NE(capture.Text().find("Unable to create pipe \"\\\\.\\pipe\\chrome." + name +
                                  "\" in server mode. Error :98"),
              std::string::npos)
        << capture.Text();
    OnMain([&] { server_ = nullptr; });
  }
  ASSERT_TRUE(ClientInit(&client_, name));
  EXPECT_EQ(client_->GetChannelId(), pid + 10000);

  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  children_.clear();
  close(to_child);
  EXPECT_TRUE(Exists(socket_path)) << "a killed server leaves its socket file";
  OnMain([&] { client_ = nullptr; });

  StartServer(name);
  ASSERT_TRUE(ClientInit(&client_, name));
  EXPECT_EQ(client_->GetChannelId(), server_->GetChannelId());
  OnMain([&] {
    client_ = nullptr;
    server_ = nullptr;
  });
  ASSERT_TRUE(IPC_ThreadEnviroment::PostTaskAndWait(THREAD_IO, FROM_HERE, base::Bind([] {}),
                                                    30000));
  EXPECT_FALSE(Exists(socket_path));
  EXPECT_FALSE(Exists(lock_path));
}

// A server end whose lock file is removed under every try reports that
// failure as such, not as a pipe that another server holds.
TEST_F(ChannelTest, ServerEndGivesUpOnALockFileRemovedUnderIt) {
  const std::string name = UniqueName();
  StderrCapture capture;
  objns::LockFile::SetRaceHookForTesting([](const std::string& path) { unlink(path.c_str()); });
  int error = 0;
  OnMain([&] {
    server_ = new IPC_ChannelService;
    ASSERT_TRUE(server_->Init(name));
    error = server_->PipeError();
  });
  objns::LockFile::SetRaceHookForTesting(nullptr);
  ASSERT_TRUE(IPC_ThreadEnviroment::PostTaskAndWait(THREAD_IO, FROM_HERE, base::Bind([] {}),
                                                    30000));
  capture.Restore();
  EXPECT_EQ(error, objns::kLockGaveUp);
  EXPECT_NE(capture.Text().find("Unable to create pipe \"\\\\.\\pipe\\chrome." + name +
                                "\" in server mode. Error :" + std::to_string(objns::kLockGaveUp)),
            std::string::npos)
      << capture.Text();
}

// In a forked child: takes the effective uid of another user but keeps this
// user's file-system rights, so that it reaches the runtime folder and only
// the credential check can tell it apart.
void ActAsOtherUserInOurFolder(uid_t uid) {
  alarm(testsupport::ScaledSeconds(20));
  if (seteuid(uid) != 0) _exit(3);
  setfsuid(0);
  if (static_cast<uid_t>(setfsuid(-1)) != 0) _exit(3);
}

// Connects a raw socket to the pipe and exits 0 once the channel end has
// closed the connection. Runs in a forked child.
[[noreturn]] void ConnectAndWaitForRefusal(const sockaddr_un& addr, socklen_t len) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) _exit(4);
  // A hello with a process id; the end must not take it.
  unsigned char hello[20] = {4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
  if (send(fd, hello, sizeof(hello), MSG_NOSIGNAL) < 0) _exit(0);
  char buf[256];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) _exit(0);  // refused
    if (n < 0) _exit(5);
  }
}

TEST_F(ChannelTest, PeerOfAnotherUserIsRefused) {
  testsupport::SecondUser other;
  std::string why;
  if (!testsupport::GetSecondUser(&other, &why)) GTEST_SKIP() << why;

  // A client of another user: the server end closes it and fails.
  {
    const std::string name = UniqueName();
    scoped_refptr<RecordingFilter> filter = StartServer(name);
    sockaddr_un addr;
    socklen_t len;
    ASSERT_EQ(IPC::Channel::SocketAddressForPipe(IPC::Channel::PipeName(name, nullptr), &addr,
                                                 &len), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ActAsOtherUserInOurFolder(other.uid);
      ConnectAndWaitForRefusal(addr, len);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(filter->WaitForError());
    EXPECT_TRUE(filter->pids().empty());
    OnMain([&] { server_ = nullptr; });
  }

  // A server of another user on our name: the client end refuses it.
  {
    const std::string name = UniqueName();
    sockaddr_un addr;
    socklen_t len;
    ASSERT_EQ(IPC::Channel::SocketAddressForPipe(IPC::Channel::PipeName(name, nullptr), &addr,
                                                 &len), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ActAsOtherUserInOurFolder(other.uid);
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0) _exit(4);
      if (write(ready[1], "r", 1) != 1) _exit(5);
      for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c >= 0) close(c);
      }
    }
    children_.push_back(pid);
    char r;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    close(ready[0]);
    close(ready[1]);
    EXPECT_FALSE(ClientInit(&client_, name));
  }
}

// What another local user can do to this user's names: nothing. It can
// neither reach a live pipe nor take a name that is not yet served.
TEST_F(ChannelTest, AnotherUserCannotReachOrTakeOurNames) {
  testsupport::SecondUser other;
  std::string why;
  if (!testsupport::GetSecondUser(&other, &why)) GTEST_SKIP() << why;
  const std::string served = UniqueName(), free_name = UniqueName();
  scoped_refptr<RecordingFilter> filter = StartServer(served);
  std::string served_path, free_path, free_lock;
  ASSERT_EQ(IPC::Channel::SocketPathForPipe(IPC::Channel::PipeName(served, nullptr), &served_path),
            0);
  ASSERT_EQ(IPC::Channel::SocketPathForPipe(IPC::Channel::PipeName(free_name, nullptr),
                                            &free_path, &free_lock),
            0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(testsupport::ScaledSeconds(20));
    if (!testsupport::BecomeSecondUser(other)) _exit(3);
    auto address = [](const std::string& path, sockaddr_un* addr) {
      std::memset(addr, 0, sizeof(*addr));
      addr->sun_family = AF_UNIX;
      std::memcpy(addr->sun_path, path.data(), path.size());
      return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    };
    sockaddr_un addr;
    socklen_t len = address(served_path, &addr);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) _exit(10);
    len = address(free_path, &addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) _exit(11);
    if (open(free_lock.c_str(), O_RDWR | O_CREAT, 0600) >= 0) _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The server end saw nothing, and a client of ours still gets through.
  EXPECT_EQ(filter->errors(), 0);
  EXPECT_TRUE(ClientInit(&client_, served));
}

TEST_F(ChannelTest, BlockingQueryCanBeBounded) {
  // A server that takes the connection but never answers.
  const std::string name = UniqueName();
  sockaddr_un addr;
  socklen_t len;
  ASSERT_EQ(
      IPC::Channel::SocketAddressForPipe(IPC::Channel::PipeName(name, nullptr), &addr, &len), 0);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  bool ok = true;
  OnMain([&] {
    client_ = new IPC_ChannelClient;
    client_->SetSyncTimeout(base::TimeDelta::FromMilliseconds(300));
    ok = client_->Init(name);
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(client_->GetChannelId(), -1);
  close(fd);
}

TEST_F(ChannelTest, PendingMessagePastTheLimitFailsTheChannel) {
  const std::string name = UniqueName();
  StderrCapture capture;
  scoped_refptr<RecordingFilter> filter = StartServer(name);
  sockaddr_un addr;
  socklen_t len;
  ASSERT_EQ(
      IPC::Channel::SocketAddressForPipe(IPC::Channel::PipeName(name, nullptr), &addr, &len), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(testsupport::ScaledSeconds(240));
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) _exit(4);
    unsigned char hello[20] = {4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
    // A message announcing 200 MiB of payload, then the bytes.
    unsigned char head[16] = {0, 0, 0, 0x0C, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 2, 0, 0, 0};
    if (send(fd, hello, sizeof(hello), MSG_NOSIGNAL) < 0 ||
        send(fd, head, sizeof(head), MSG_NOSIGNAL) < 0)
      _exit(5);
    static char chunk[1 << 20];
    for (int i = 0; i < 200; ++i) {
      if (send(fd, chunk, sizeof(chunk), MSG_NOSIGNAL) < 0) _exit(0);  // the end closed
    }
    _exit(6);
  }
  children_.push_back(pid);
  // 128 MiB pass through the socket first: slow under the sanitizers.
  EXPECT_TRUE(filter->WaitForError(240));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  children_.clear();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  capture.Restore();
  EXPECT_NE(capture.Text().find("IPC message is too big"), std::string::npos) << capture.Text();
}

// Output waiting for peers draws on the process's one budget. A message for a
// reader that would pass it fails the channel that holds the most, whose
// peer stopped reading, and the reader gets its message.
TEST_F(ChannelTest, PassingTheOutputBudgetFailsTheChannelThatHoldsTheMost) {
  StderrCapture capture;
  IPC::ByteBudget& budget = IPC::ByteBudget::Output();
  // A peer that says hello and never reads.
  const std::string deaf_name = UniqueName();
  scoped_refptr<RecordingFilter> deaf = StartServer(deaf_name);
  sockaddr_un addr;
  socklen_t len;
  ASSERT_EQ(IPC::Channel::SocketAddressForPipe(IPC::Channel::PipeName(deaf_name, nullptr), &addr,
                                               &len),
            0);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), len));
  const unsigned char hello[20] = {4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
  ASSERT_EQ(20, send(fd, hello, sizeof(hello), MSG_NOSIGNAL));
  ASSERT_TRUE(deaf->WaitForConnect());
  // A reader: a server end whose client end is in this process.
  const std::string reader_name = UniqueName();
  scoped_refptr<IPC_ChannelService> reader;
  scoped_refptr<RecordingFilter> reader_events(new RecordingFilter);
  OnMain([&] {
    reader = new IPC_ChannelService;
    ASSERT_TRUE(reader->Init(reader_name));
    reader->AddFilter(reader_events.get());
  });
  ASSERT_TRUE(ClientInit(&client_, reader_name));
  scoped_refptr<RecordingFilter> received(new RecordingFilter);
  OnMain([&] { client_->AddFilter(received.get()); });
  ASSERT_TRUE(reader_events->WaitForConnect());

  // The deaf peer's output fills the budget to within one message of its bound.
  const std::string filler(16 << 20, 'f');
  for (int i = 0; i < 32; ++i) {
    std::unique_ptr<IPC::Message> m(TestMessage(i));
    m->WriteString(filler);
    if (budget.used() + m->held_bytes() + IPC::Channel::kQueuedMessageCost > budget.limit()) break;
    OnMain([&] { server_->Send(m.release()); });
    // Queued once the IO thread has run what was posted before.
    ASSERT_TRUE(IPC_ThreadEnviroment::PostTaskAndWait(THREAD_IO, FROM_HERE, base::Bind([] {}),
                                                      30000));
  }
  ASSERT_LT(budget.limit() - budget.used(), filler.size() * 2)
      << "the deaf peer's output was dropped";
  // A message for the reader for which no room is left.
  IPC::Message* last = TestMessage(-1);
  last->WriteString(std::string(budget.limit() - budget.used(), 'f'));
  OnMain([&] { reader->Send(last); });

  EXPECT_TRUE(deaf->WaitForError());
  ASSERT_TRUE(received->WaitForValues(1));
  EXPECT_EQ(std::vector<int>{-1}, received->values());
  EXPECT_EQ(0, reader_events->errors());
  EXPECT_LE(budget.used(), budget.limit());
  OnMain([&] {
    reader->Close();
    reader = nullptr;
  });
  close(fd);
  capture.Restore();
  EXPECT_NE(capture.Text().find("IPC output waiting for peers is over 268435456 bytes"),
            std::string::npos)
      << capture.Text();
}

// Reads exactly |n| bytes from |fd| (with the socket's receive time-out).
std::vector<unsigned char> ReadExactly(int fd, size_t n) {
  std::vector<unsigned char> out(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

TEST_F(ChannelTest, QueryWithoutSyncFlagIsAnsweredWithMessageIdZero) {
  const std::string name = UniqueName();
  StartServer(name);
  sockaddr_un addr;
  socklen_t len;
  ASSERT_EQ(
      IPC::Channel::SocketAddressForPipe(IPC::Channel::PipeName(name, nullptr), &addr, &len), 0);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  timeval tv = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  // Hello, then type 29 with flags 0x02 and a payload that looks like a header.
  const unsigned char out[] = {4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0, 0, 0,
                               7, 0, 0, 0,
                               4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 29, 0, 0, 0, 2, 0, 0, 0,
                               9, 0, 0, 0};
  ASSERT_EQ(send(fd, out, sizeof(out), MSG_NOSIGNAL), static_cast<ssize_t>(sizeof(out)));

  std::vector<unsigned char> hello = ReadExactly(fd, 20);
  ASSERT_EQ(hello.size(), 20u);
  const int pid = getpid();
  std::vector<unsigned char> expected_hello = {4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0, 0, 2, 0, 0, 0};
  for (int i = 0; i < 4; ++i) expected_hello.push_back((pid >> (8 * i)) & 0xFF);
  EXPECT_EQ(hello, expected_hello);

  std::vector<unsigned char> reply = ReadExactly(fd, 24);
  const int id = server_->GetChannelId();
  std::vector<unsigned char> expected_reply = {8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xF0, 0xFF,
                                               0xFF, 0xFF, 0x0A, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) expected_reply.push_back((id >> (8 * i)) & 0xFF);
  EXPECT_EQ(reply, expected_reply);
  close(fd);
}

TEST(ChannelIdTest, ConcurrentCallersGetDistinctConsecutiveIds) {
  std::vector<std::vector<int>> got(8);
  std::vector<std::thread> threads;
  for (auto& ids : got)
    threads.emplace_back([&ids] {
      for (int i = 0; i < 1000; ++i) ids.push_back(GenerateChannelId());
    });
  for (std::thread& t : threads) t.join();
  std::vector<int> all;
  for (auto& ids : got) all.insert(all.end(), ids.begin(), ids.end());
  std::sort(all.begin(), all.end());
  for (size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i], all[i - 1] + 1);
}

}  // namespace
