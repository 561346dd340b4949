// The peer processes of the IPC benchmark: a server and a client for each of
// the IPC module, a raw Unix stream socket and (where built with it) ZeroMQ,
// each in its plainest fast form.
//
// - IPC: the server's listener echoes. A client's caller either pings from
//   its listener callback, which times the round trip and sends the next ping
//   (wait=callback), or is an application thread that sends with IPC_Send and
//   sleeps on a futex until the listener hands it the reply (wait=thread, and
//   every fixed-rate and connect exchange). One-way senders keep a window of
//   unacknowledged messages (the module has no flow control).
// - raw: one writev per message (length and payload); the receiver reads into
//   a large buffer and parses the frames in place. The caller blocks in read.
// - ZeroMQ: REQ/REP, PUSH/PULL and DEALER/ROUTER in plain zmq_send/zmq_recv
//   loops, without polling. The caller blocks in zmq_recv.
// Every receiver checks every payload byte.
#include "ipc_bench_peers.h"

#include <linux/futex.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#ifdef BENCH_HAVE_ZMQ
#include <zmq.h>
#endif

#include "IPC.h"

// Peers end with serving threads still blocked in their sockets: under
// ThreadSanitizer they need not wait at exit for late races.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() { return "atexit_sleep_ms=0"; }

namespace ipc_bench {

bool HaveZmq() {
#ifdef BENCH_HAVE_ZMQ
  return true;
#else
  return false;
#endif
}

std::string ZmqVersion() {
#ifdef BENCH_HAVE_ZMQ
  int major, minor, patch;
  zmq_version(&major, &minor, &patch);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
#else
  return "";
#endif
}

namespace {

const int kCommandFd = 0;
const int kReportFd = 1;
const int kBarrierFd = 3;
const auto kLongWait = std::chrono::seconds(60);

// ---------------------------------------------------------------- servers

// What a one-way receiver keeps per stream; the same for every peer.
class SinkCounter {
 public:
  explicit SinkCounter(size_t size) : ref_(size) {}
  // Takes one message; true when it ended the stream, with the final counts
  // in |ack|.
  bool Take(const void* data, size_t size, Ack* ack) {
    uint64_t seq = 0;
    bool good = ref_.Check(data, size, &seq);
    if (good && seq == kFinalSeq) {
      *ack = Current(1);
      received_ = bad_ = 0;
      return true;
    }
    if (!good || seq != received_) ++bad_;
    ++received_;
    return false;
  }
  Ack Current(uint64_t final) const {
    Ack a;
    a.received = received_;
    a.bad = bad_;
    a.final = final;
    return a;
  }
  uint64_t received() const { return received_; }

 private:
  Payload ref_;
  uint64_t received_ = 0;
  uint64_t bad_ = 0;
};

// Wrong messages an echoing server has seen; they are echoed all the same.
std::atomic<uint64_t> g_server_bad{0};

void CheckEchoed(const Payload& ref, const void* data, size_t size) {
  uint64_t seq;
  if (!ref.Check(data, size, &seq)) ++g_server_bad;
}

struct IpcServer {
  void* host = nullptr;
  bool sink = false;
  size_t ack_every = 1;
  Payload ref;
  SinkCounter counter;  // EventThread only
  explicit IpcServer(size_t size) : ref(size), counter(size) {}
};

bool OnIpcServerMessage(void* self, int from, void* data, unsigned size) {
  IpcServer* s = static_cast<IpcServer*>(self);
  if (!s->sink) {
    CheckEchoed(s->ref, data, size);
    IPC_Send(s->host, from, data, size);
    return true;
  }
  Ack ack;
  if (s->counter.Take(data, size, &ack) || s->counter.received() % s->ack_every == 0) {
    if (!ack.final) ack = s->counter.Current(0);
    IPC_Send(s->host, from, &ack, sizeof(ack));
  }
  return true;
}

void ServeRawConnection(int fd, size_t size, bool sink) {
  FrameReader reader(size);
  Payload ref(size);
  SinkCounter counter(size);
  const uint8_t* data;
  size_t n;
  while (reader.Next(fd, &data, &n) == 1) {
    if (sink) {
      Ack ack;
      if (counter.Take(data, n, &ack) && !WriteFrame(fd, &ack, sizeof(ack))) break;
    } else {
      CheckEchoed(ref, data, n);
      if (!WriteFrame(fd, data, n)) break;
    }
  }
  close(fd);
}

bool ListenRaw(const std::string& name, int* fd) {
  *fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::string path = RawSocketPath(name);
  if (*fd < 0 || path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return bind(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(*fd, SOMAXCONN) == 0;
}

void AcceptRaw(int listener, size_t size, bool sink) {
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::thread(ServeRawConnection, fd, size, sink).detach();
  }
}

#ifdef BENCH_HAVE_ZMQ
void* ZmqSocket(void* ctx, int type) {
  void* s = zmq_socket(ctx, type);
  int linger = 0;
  if (s) zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof(linger));
  return s;
}

int ZmqRecv(void* s, void* buf, size_t cap) {
  for (;;) {
    int n = zmq_recv(s, buf, cap, 0);
    if (n >= 0 || zmq_errno() != EINTR) return n;
  }
}

// REP echoes, PULL counts (its acks leave on a PUSH socket), ROUTER echoes to
// the identity that sent. The sockets are bound before the server reports
// ready; the serving thread then owns them.
class ZmqServer {
 public:
  explicit ZmqServer(const Params& p) : p_(p), buf_(p.size + 1), ref_(p.size) {}
  bool Bind() {
    ctx_ = zmq_ctx_new();
    int type = p_.mode == "echo" ? ZMQ_REP : p_.mode == "sink" ? ZMQ_PULL : ZMQ_ROUTER;
    in_ = ctx_ ? ZmqSocket(ctx_, type) : nullptr;
    if (!in_ || zmq_bind(in_, ZmqEndpoint(p_.name, "").c_str()) != 0) return false;
    if (p_.mode != "sink") return true;
    ack_ = ZmqSocket(ctx_, ZMQ_PUSH);
    return ack_ && zmq_bind(ack_, ZmqEndpoint(p_.name, ".ack").c_str()) == 0;
  }
  void Serve() {
    if (p_.mode == "echo") {
      for (int n; (n = ZmqRecv(in_, buf_.data(), buf_.size())) >= 0;) Echo(size_t(n));
    } else if (p_.mode == "sink") {
      SinkCounter counter(p_.size);
      Ack ack;
      for (int n; (n = ZmqRecv(in_, buf_.data(), buf_.size())) >= 0;) {
        if (counter.Take(buf_.data(), size_t(n), &ack)) zmq_send(ack_, &ack, sizeof(ack), 0);
      }
    } else {
      uint8_t id[256];
      for (int idn; (idn = ZmqRecv(in_, id, sizeof(id))) >= 0;) {
        int n = ZmqRecv(in_, buf_.data(), buf_.size());
        if (n < 0) return;
        zmq_send(in_, id, std::min<size_t>(size_t(idn), sizeof(id)), ZMQ_SNDMORE);
        Echo(size_t(n));
      }
    }
  }

 private:
  void Echo(size_t n) {
    CheckEchoed(ref_, buf_.data(), n);
    zmq_send(in_, buf_.data(), std::min(n, buf_.size()), 0);
  }

  Params p_;
  std::vector<uint8_t> buf_;
  Payload ref_;
  void* ctx_ = nullptr;
  void* in_ = nullptr;
  void* ack_ = nullptr;
};
#endif

int RunServer(const Params& p) {
  std::unique_ptr<IpcServer> ipc;
  if (p.peer == "ipc") {
    ipc.reset(new IpcServer(p.size));
    ipc->sink = p.mode == "sink";
    ipc->ack_every = OneWayAckEvery(p.size);
    ipc->host = IPC_Connect(MODE_SERVER, p.name.c_str());
    if (!ipc->host || IPC_AddListener(ipc->host, &OnIpcServerMessage, ipc.get()) != 0) {
      WriteLine(kReportFd, "fail server");
      return 1;
    }
  } else if (p.peer == "raw") {
    int listener;
    if (!ListenRaw(p.name, &listener)) {
      WriteLine(kReportFd, "fail listen");
      return 1;
    }
    std::thread(AcceptRaw, listener, p.size, p.mode == "sink").detach();
  } else {
#ifdef BENCH_HAVE_ZMQ
    ZmqServer* zmq = new ZmqServer(p);  // lives until the process ends
    if (!zmq->Bind()) {
      WriteLine(kReportFd, "fail bind");
      return 1;
    }
    std::thread(&ZmqServer::Serve, zmq).detach();
#else
    WriteLine(kReportFd, "fail peer");
    return 1;
#endif
  }
  WriteLine(kReportFd, "ready");
  LineReader commands(kCommandFd);
  std::string line;
  while (commands.Next(&line, Clock::now() + std::chrono::hours(1)) == 1) {
    if (line == "cpu start" || line == "cpu end") {
      // The threads are read outside the window that the CPU times bound.
      int64_t threads = line == "cpu start" ? LibraryThreadsCpuNs(p.peer) : 0;
      int64_t ns = ProcessCpuNs();
      if (line == "cpu end") threads = LibraryThreadsCpuNs(p.peer);
      std::ostringstream out;
      out << "cpu ns=" << ns << " threads=" << threads;
      WriteLine(kReportFd, out.str());
    }
  }
  if (ipc) IPC_ShutDown(ipc->host);
  WriteLine(kReportFd, "bye bad=" + std::to_string(g_server_bad.load()));
  if (ipc) return 0;
  _exit(0);  // the serving threads are still blocked in their sockets
}

// ---------------------------------------------------------------- clients

struct OneWayResult {
  uint64_t sent = 0;
  double secs = 0;
  Ack ack;
};

// A client over a blocking link (raw socket, ZeroMQ): send a message, receive
// one.
class SyncLink {
 public:
  virtual ~SyncLink() {}
  virtual bool Connect() = 0;
  virtual bool Send(const void* data, size_t size) = 0;
  virtual bool Recv(const uint8_t** data, size_t* size) = 0;
};

class RawLink : public SyncLink {
 public:
  explicit RawLink(const Params& p) : name_(p.name), reader_(std::max(p.size, sizeof(Ack))) {}
  ~RawLink() override {
    if (fd_ >= 0) close(fd_);
  }
  bool Connect() override {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::string path = RawSocketPath(name_);
    if (fd_ < 0 || path.size() >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    timeval bound = {60, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    return connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  bool Send(const void* data, size_t size) override { return WriteFrame(fd_, data, size); }
  bool Recv(const uint8_t** data, size_t* size) override { return reader_.Next(fd_, data, size) == 1; }

 private:
  std::string name_;
  FrameReader reader_;
  int fd_ = -1;
};

#ifdef BENCH_HAVE_ZMQ
class ZmqLink : public SyncLink {
 public:
  // The context is the library's set-up, made before any connect (as the IPC
  // module's object is made before main); the sockets are the connect.
  explicit ZmqLink(const Params& p) : p_(p), buf_(std::max(p.size, sizeof(Ack)) + 1), ctx_(zmq_ctx_new()) {}
  ~ZmqLink() override {
    if (out_) zmq_close(out_);
    if (in_ && in_ != out_) zmq_close(in_);
    if (ctx_) zmq_ctx_term(ctx_);
  }
  bool Connect() override {
    if (!ctx_) return false;
    if (p_.role == "oneway") {
      out_ = ZmqSocket(ctx_, ZMQ_PUSH);
      in_ = ZmqSocket(ctx_, ZMQ_PULL);
    } else {
      out_ = in_ = ZmqSocket(ctx_, p_.role == "burst" ? ZMQ_DEALER : ZMQ_REQ);
    }
    if (!out_ || !in_) return false;
    int bound = 60000;
    zmq_setsockopt(in_, ZMQ_RCVTIMEO, &bound, sizeof(bound));
    zmq_setsockopt(out_, ZMQ_SNDTIMEO, &bound, sizeof(bound));
    if (zmq_connect(out_, ZmqEndpoint(p_.name, "").c_str()) != 0) return false;
    return in_ == out_ || zmq_connect(in_, ZmqEndpoint(p_.name, ".ack").c_str()) == 0;
  }
  bool Send(const void* data, size_t size) override { return zmq_send(out_, data, size, 0) == int(size); }
  bool Recv(const uint8_t** data, size_t* size) override {
    int n = ZmqRecv(in_, buf_.data(), buf_.size());
    if (n < 0) return false;
    *data = buf_.data();
    *size = std::min<size_t>(size_t(n), buf_.size());
    return true;
  }

 private:
  Params p_;
  std::vector<uint8_t> buf_;
  void* ctx_ = nullptr;
  void* out_ = nullptr;
  void* in_ = nullptr;
};
#endif

// The measurements every client makes, whatever carries its messages.
class Client {
 public:
  explicit Client(size_t size) : payload_(size), ref_(size) {}
  virtual ~Client() {}
  virtual bool Connect() = 0;
  // One round trip, its reply seen by the calling thread, waiting at most
  // |bound|; |seen| receives the time the reply reached the caller, before
  // its bytes are checked (unless it is null).
  virtual bool Exchange(Clock::duration bound, Clock::time_point* seen) = 0;
  // Back-to-back round trips until |until|; their times in |samples| (us)
  // unless it is null. Each is an Exchange unless the client chains them
  // some other way.
  virtual bool RoundTrips(Clock::time_point until, std::vector<float>* samples) {
    Clock::time_point t1;
    do {
      auto t0 = Clock::now();
      if (!Exchange(kLongWait, &t1)) return false;
      if (samples) samples->push_back(static_cast<float>(Micros(t1 - t0)));
    } while (t1 < until);
    return true;
  }
  // A stream of messages until |until|, then the final one and its ack.
  virtual bool OneWay(Clock::time_point until, OneWayResult* r) = 0;
  uint64_t bad() const { return bad_; }

 protected:
  Payload payload_;  // what is sent
  Payload ref_;      // what a reply must hold
  uint64_t seq_ = 0;
  std::atomic<uint64_t> bad_{0};
};

class SyncClient : public Client {
 public:
  SyncClient(size_t size, std::unique_ptr<SyncLink> link) : Client(size), link_(std::move(link)) {}
  bool Connect() override { return link_->Connect(); }
  bool Exchange(Clock::duration, Clock::time_point* seen) override {
    payload_.SetSeq(++seq_);
    const uint8_t* data;
    size_t n;
    if (!link_->Send(payload_.data(), payload_.size()) || !link_->Recv(&data, &n)) return false;
    if (seen) *seen = Clock::now();
    uint64_t seq;
    if (!ref_.Check(data, n, &seq) || seq != seq_) ++bad_;
    return true;
  }
  bool OneWay(Clock::time_point until, OneWayResult* r) override {
    auto t0 = Clock::now();
    uint64_t seq = 0;
    for (;; ++seq) {
      if ((seq & 15) == 0 && Clock::now() >= until) break;
      payload_.SetSeq(seq);
      if (!link_->Send(payload_.data(), payload_.size())) return false;
    }
    payload_.SetSeq(kFinalSeq);
    const uint8_t* data;
    size_t n;
    if (!link_->Send(payload_.data(), payload_.size()) || !link_->Recv(&data, &n) || n != sizeof(Ack))
      return false;
    r->secs = Seconds(Clock::now() - t0);
    r->sent = seq;
    std::memcpy(&r->ack, data, sizeof(Ack));
    return true;
  }

 private:
  std::unique_ptr<SyncLink> link_;
};

// Hands one reply from the listener (EventThread) to the application thread
// that waits for it: a futex word, woken by a system call only when the
// waiter has gone to sleep.
class Handoff {
 public:
  // Before the ping leaves: its reply may come before the wait starts.
  void Reset() { state_.store(kEmpty, std::memory_order_relaxed); }
  void Post() {
    if (state_.exchange(kPosted, std::memory_order_release) == kWaiting)
      syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  // False when |bound| passed first.
  bool Wait(Clock::duration bound) {
    uint32_t s = kEmpty;
    if (!state_.compare_exchange_strong(s, kWaiting, std::memory_order_acquire)) return true;
    const auto deadline = Clock::now() + bound;
    while (state_.load(std::memory_order_acquire) == kWaiting) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      timespec ts = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
      syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, kWaiting, &ts, nullptr, 0);
    }
    return true;
  }

 private:
  enum : uint32_t { kEmpty, kWaiting, kPosted };
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");
  std::atomic<uint32_t> state_{kEmpty};
};

// The IPC client: replies arrive in the listener callback on the module's
// EventThread, which either chains the next ping itself or hands the reply
// to the application thread that waits for it. A fixed-rate client's caller
// always waits in its thread, so its warm-up does too.
class IpcClient : public Client {
 public:
  IpcClient(const Params& p, int tries)
      : Client(p.size), name_(p.name), tries_(tries), in_thread_(p.wait == "thread" || p.role == "rate") {}
  ~IpcClient() override {
    if (host_) IPC_ShutDown(host_);
  }

  bool Connect() override {
    for (int i = 0; i < tries_ && !host_; ++i) host_ = IPC_Connect(MODE_CLIENT, name_.c_str());
    return host_ && IPC_AddListener(host_, &OnMessage, this) == 0;
  }

  bool Exchange(Clock::duration bound, Clock::time_point* seen) override {
    mode_ = kSync;
    reply_.Reset();
    payload_.SetSeq(++seq_);
    if (!Send() || !reply_.Wait(bound)) return false;
    if (seen) *seen = Clock::now();
    return true;
  }

  bool RoundTrips(Clock::time_point until, std::vector<float>* samples) override {
    if (in_thread_) return Client::RoundTrips(until, samples);
    until_ = until;
    samples_ = samples;
    mode_ = kChain;
    reply_.Reset();
    payload_.SetSeq(++seq_);
    sent_at_ = Clock::now();
    return Send() && reply_.Wait(until - Clock::now() + kLongWait);
  }

  bool OneWay(Clock::time_point until, OneWayResult* r) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      acked_ = 0;
    }
    mode_ = kOneWay;
    reply_.Reset();
    const uint64_t window = OneWayWindow(payload_.size());
    auto t0 = Clock::now();
    uint64_t seq = 0;
    for (;; ++seq) {
      if ((seq & 15) == 0 && Clock::now() >= until) break;
      if (seq - acked_ >= window) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!cond_.wait_for(hold, kLongWait, [&] { return seq - acked_ < window; })) return false;
      }
      payload_.SetSeq(seq);
      if (!Send()) return false;
    }
    payload_.SetSeq(kFinalSeq);
    if (!Send() || !reply_.Wait(kLongWait)) return false;
    std::lock_guard<std::mutex> hold(lock_);
    r->secs = Seconds(final_at_ - t0);
    r->sent = seq;
    r->ack = final_;
    return true;
  }

 private:
  enum Mode { kSync, kChain, kOneWay };

  bool Send() { return IPC_Send(host_, IPC_SERVER_ID, payload_.data(), unsigned(payload_.size())); }

  static bool OnMessage(void* self, int, void* data, unsigned size) {
    static_cast<IpcClient*>(self)->Handle(data, size);
    return true;
  }

  // EventThread.
  void Handle(const void* data, unsigned size) {
    auto now = Clock::now();
    if (mode_ == kOneWay) {
      Ack ack;
      if (size != sizeof(ack)) return;
      std::memcpy(&ack, data, sizeof(ack));
      {
        std::lock_guard<std::mutex> hold(lock_);
        acked_ = ack.received;
        if (ack.final) {
          final_ = ack;
          final_at_ = now;
        }
        cond_.notify_all();
      }
      if (ack.final) reply_.Post();
      return;
    }
    uint64_t seq;
    if (!ref_.Check(data, size, &seq) || seq != seq_) ++bad_;
    if (mode_ == kSync) {
      reply_.Post();
      return;
    }
    if (samples_) samples_->push_back(static_cast<float>(Micros(now - sent_at_)));
    if (now >= until_) {
      reply_.Post();
      return;
    }
    payload_.SetSeq(++seq_);
    sent_at_ = Clock::now();
    Send();
  }

  std::string name_;
  int tries_;
  const bool in_thread_;
  void* host_ = nullptr;
  std::atomic<Mode> mode_{kSync};
  Handoff reply_;  // the reply (chain: the last one; one way: the final ack)
  // Round trips chained in the callback.
  Clock::time_point until_;
  Clock::time_point sent_at_;
  std::vector<float>* samples_ = nullptr;
  // One way.
  std::mutex lock_;
  std::condition_variable cond_;
  std::atomic<uint64_t> acked_{0};
  Ack final_;
  Clock::time_point final_at_;
};

std::unique_ptr<Client> MakeClient(const Params& p) {
  if (p.peer == "ipc") return std::unique_ptr<Client>(new IpcClient(p, p.role == "burst" ? 1 : 3));
  std::unique_ptr<SyncLink> link;
  if (p.peer == "raw") link.reset(new RawLink(p));
#ifdef BENCH_HAVE_ZMQ
  if (p.peer == "zmq") link.reset(new ZmqLink(p));
#endif
  if (!link) return nullptr;
  return std::unique_ptr<Client>(new SyncClient(p.size, std::move(link)));
}

// Blocks until the driver closes the barrier.
void WaitForBarrier() {
  char c;
  while (read(kBarrierFd, &c, 1) != 0 && errno == EINTR) {
  }
}

Clock::time_point After(double secs) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
}

bool SaveSamples(const std::string& path, const std::vector<float>& samples) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(samples.data(), sizeof(float), samples.size(), f) == samples.size();
  return std::fclose(f) == 0 && ok;
}

// Pings at |rate| (back to back when it is 0) for |secs|, each ping an
// Exchange that waits for its reply: the CPU this process spent and the
// round trips that completed in the window.
std::string FixedRate(Client* c, const Params& p, bool* ok) {
  const bool paced = p.rate > 0;
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(paced ? 1.0 / p.rate : 0));
  const long ticks = paced ? std::max(1L, std::lround(p.secs * p.rate)) : 0;
  long missed = 0;
  uint64_t rts = 0;
  *ok = true;
  WriteLine(kReportFd, "start");
  int64_t cpu0 = ProcessCpuNs();
  const auto t0 = Clock::now();
  const auto until = After(p.secs);
  for (long k = 0; *ok && (paced ? k < ticks : Clock::now() < until); ++k) {
    if (paced) {
      std::this_thread::sleep_until(t0 + k * period);
      if (Clock::now() >= t0 + (k + 1) * period) {
        ++missed;
        continue;
      }
    }
    *ok = c->Exchange(kLongWait, nullptr);
    if (*ok) ++rts;
  }
  if (paced) std::this_thread::sleep_until(t0 + ticks * period);
  int64_t cpu = ProcessCpuNs() - cpu0;
  WriteLine(kReportFd, "end");
  std::ostringstream out;
  out << "rts=" << rts << " missed=" << missed << " cpu=" << cpu;
  return out.str();
}

int RunClient(const Params& p) {
  std::unique_ptr<Client> c = MakeClient(p);
  if (!c) {
    WriteLine(kReportFd, "fail peer");
    return 1;
  }
  WriteLine(kReportFd, "up");
  if (p.role == "burst") {
    WaitForBarrier();
    auto t0 = Clock::now();
    bool ok = c->Connect() && c->Exchange(kLongWait, nullptr);
    std::ostringstream out;
    out << "done ok=" << (ok ? 1 : 0) << " us=" << Micros(Clock::now() - t0) << " bad=" << c->bad();
    WriteLine(kReportFd, out.str());
    return 0;
  }
  LineReader commands(kCommandFd);
  std::string line;
  if (commands.Next(&line, Clock::now() + kLongWait) != 1 || line != "connect") return 1;
  // A one-way server only acknowledges streams: its warm-up stream shows the
  // link works.
  if (!c->Connect() || (p.role != "oneway" && !c->Exchange(kLongWait, nullptr))) {
    WriteLine(kReportFd, "fail connect");
    return 0;
  }
  WriteLine(kReportFd, "ready");
  WaitForBarrier();

  // Warm up the way the measurement runs (an idle pair: let the last
  // exchange's after-effects pass).
  bool ok = true;
  if (p.role == "oneway") {
    OneWayResult warm;
    ok = c->OneWay(After(p.warm), &warm);
  } else if (p.role == "idle") {
    std::this_thread::sleep_until(After(p.warm));
  } else {
    ok = c->RoundTrips(After(p.warm), nullptr);
  }
  if (!ok) {
    WriteLine(kReportFd, "done warm-up=failed ok=0");
    return 0;
  }
  std::ostringstream out;
  out << "done ";
  if (p.role == "rtt") {
    std::vector<float> samples;
    samples.reserve(1 << 17);
    ok = c->RoundTrips(After(p.secs), &samples) && SaveSamples(p.samples, samples);
    out << "n=" << samples.size();
  } else if (p.role == "rate") {
    out << FixedRate(c.get(), p, &ok);
  } else if (p.role == "oneway") {
    OneWayResult r;
    ok = c->OneWay(After(p.secs), &r);
    out << "sent=" << r.sent << " secs=" << r.secs << " received=" << r.ack.received
        << " lost_or_bad=" << r.ack.bad;
  } else if (p.role == "idle") {
    WriteLine(kReportFd, "start");
    int64_t threads0 = LibraryThreadsCpuNs(p.peer), cpu0 = ProcessCpuNs();
    std::this_thread::sleep_until(After(p.secs));
    int64_t cpu = ProcessCpuNs() - cpu0, threads1 = LibraryThreadsCpuNs(p.peer);
    WriteLine(kReportFd, "end");
    out << "cpu=" << cpu << " threads=" << (threads0 < 0 || threads1 < 0 ? -1 : threads1 - threads0);
  }
  out << " bad=" << c->bad() << " ok=" << (ok ? 1 : 0);
  WriteLine(kReportFd, out.str());
  return 0;
}

}  // namespace

int RunPeer(const Params& p) {
  signal(SIGPIPE, SIG_IGN);
  alarm(static_cast<unsigned>(p.secs + p.warm) + 300);  // never outlive a stuck run
  if (p.role == "server") return RunServer(p);
  return RunClient(p);
}

}  // namespace ipc_bench
