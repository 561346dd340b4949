// IPC between two processes through the exported API, against a raw Unix
// stream socket in the abstract namespace and, where built with it, ZeroMQ
// over ipc://. Figures: round-trip latency and one-way throughput for 64 B,
// 4 KiB, 64 KiB and 1 MiB payloads, and the time of a client connect.
//
//   bench_ipc [scale [size ...]]   scale 100 (default) for real figures, small
//                                  for a smoke run; sizes in bytes pick payloads
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef BENCH_HAVE_ZMQ
#include <zmq.h>
#endif

#include "IPC.h"

namespace {

using Clock = std::chrono::steady_clock;

const size_t kSizes[] = {64, 4096, 65536, 1048576};

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Latency {
  double mean = 0, p50 = 0, p99 = 0;
};

Latency Summarise(std::vector<double> v) {
  Latency l;
  if (v.empty()) return l;
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  l.mean = sum / v.size();
  l.p50 = v[v.size() / 2];
  l.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  return l;
}

// Round trips and messages per payload size, scaled down for big payloads.
int RoundTrips(size_t size, int scale) {
  int n = size <= 4096 ? 5000 : size <= 65536 ? 1000 : 100;
  return std::max(3, n * scale / 100);
}
int OneWayCount(size_t size, int scale) {
  int n = size <= 4096 ? 50000 : size <= 65536 ? 5000 : 300;
  return std::max(3, n * scale / 100);
}

// Opcodes in the first payload byte: echo it, count it, or answer the count.
const char kEcho = 'E';
const char kCount = 'C';
const char kFinish = 'F';

// ---------------------------------------------------------------- serving side

void* g_server_host = nullptr;
long g_ipc_counted = 0;  // EventThread only

bool ServeIpc(void*, int from, void* data, unsigned size) {
  char op = static_cast<char*>(data)[0];
  if (op == kEcho) {
    IPC_Send(g_server_host, from, data, size);
  } else if (op == kCount) {
    ++g_ipc_counted;
  } else if (op == kFinish) {
    char ack[16];
    std::snprintf(ack, sizeof(ack), "%ld", g_ipc_counted);
    g_ipc_counted = 0;
    IPC_Send(g_server_host, from, ack, static_cast<unsigned>(std::strlen(ack)));
  }
  return true;
}

socklen_t RawAddress(const std::string& name, sockaddr_un* addr) {
  std::string text = std::to_string(geteuid()) + "/bench-raw/" + name;
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path + 1, text.data(), text.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
}

bool ReadFull(int fd, char* p, size_t n) {
  while (n) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}
bool WriteFull(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// One message: a 16-byte header (payload size, opcode) and the payload, in
// one write.
bool RawSend(int fd, char op, const std::string& payload, std::string* scratch) {
  scratch->assign(16, '\0');
  uint32_t size = static_cast<uint32_t>(payload.size());
  std::memcpy(&(*scratch)[0], &size, 4);
  (*scratch)[4] = op;
  scratch->append(payload);
  return WriteFull(fd, scratch->data(), scratch->size());
}
bool RawRecv(int fd, char* op, std::string* payload) {
  char header[16];
  if (!ReadFull(fd, header, 16)) return false;
  uint32_t size;
  std::memcpy(&size, header, 4);
  *op = header[4];
  payload->resize(size);
  return size == 0 || ReadFull(fd, &(*payload)[0], size);
}

void ServeRaw(int listener) {
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::string payload, scratch;
    long counted = 0;
    char op;
    while (RawRecv(fd, &op, &payload)) {
      if (op == kEcho) {
        RawSend(fd, kEcho, payload, &scratch);
      } else if (op == kCount) {
        ++counted;
      } else if (op == kFinish) {
        RawSend(fd, kFinish, std::to_string(counted), &scratch);
        counted = 0;
      }
    }
    close(fd);
  }
}

#ifdef BENCH_HAVE_ZMQ
void ServeZmq(void* ctx, const std::string& name) {
  void* rep = zmq_socket(ctx, ZMQ_REP);
  void* pull = zmq_socket(ctx, ZMQ_PULL);
  void* ack = zmq_socket(ctx, ZMQ_PUSH);
  zmq_bind(rep, ("ipc://@" + name + "-rep").c_str());
  zmq_bind(pull, ("ipc://@" + name + "-pull").c_str());
  zmq_bind(ack, ("ipc://@" + name + "-ack").c_str());
  zmq_pollitem_t items[] = {{rep, 0, ZMQ_POLLIN, 0}, {pull, 0, ZMQ_POLLIN, 0}};
  long counted = 0;
  zmq_msg_t msg;
  for (;;) {
    if (zmq_poll(items, 2, -1) < 0) break;
    if (items[0].revents & ZMQ_POLLIN) {
      zmq_msg_init(&msg);
      if (zmq_msg_recv(&msg, rep, 0) < 0) break;
      zmq_msg_send(&msg, rep, 0);
    }
    if (items[1].revents & ZMQ_POLLIN) {
      zmq_msg_init(&msg);
      if (zmq_msg_recv(&msg, pull, 0) < 0) break;
      char op = static_cast<char*>(zmq_msg_data(&msg))[0];
      zmq_msg_close(&msg);
      if (op == kCount) {
        ++counted;
      } else if (op == kFinish) {
        std::string text = std::to_string(counted);
        zmq_send(ack, text.data(), text.size(), 0);
        counted = 0;
      }
    }
  }
}
#endif

int Serve(const std::string& name) {
  alarm(600);
  g_server_host = IPC_Connect(MODE_SERVER, name.c_str());
  if (!g_server_host) return 1;
  IPC_AddListener(g_server_host, &ServeIpc, nullptr);

  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  socklen_t len = RawAddress(name, &addr);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener, 4) != 0)
    return 1;
  std::thread(ServeRaw, listener).detach();
#ifdef BENCH_HAVE_ZMQ
  void* ctx = zmq_ctx_new();
  std::thread(ServeZmq, ctx, name).detach();
#endif
  std::printf("ready\n");
  std::fflush(stdout);
  // Ends when the parent closes our stdin.
  char c;
  while (read(0, &c, 1) > 0) {
  }
  _exit(0);  // the serving threads are still blocked; nothing to clean up
}

// ---------------------------------------------------------------- measuring side

struct Figures {
  Latency rtt;
  double mb_per_s = 0;
  double msgs_per_s = 0;

  // |n| messages of |size| bytes in |took|.
  void SetThroughput(int n, size_t size, Clock::duration took) {
    double secs = std::chrono::duration<double>(took).count();
    msgs_per_s = n / secs;
    mb_per_s = n * static_cast<double>(size) / secs / 1e6;
  }
};

// What the client's listener received, handed to the measuring thread.
struct Inbox {
  std::mutex lock;
  std::condition_variable cond;
  long received = 0;
  std::string last;  // the head of the last message: enough for a count

  void Put(const char* data, unsigned size) {
    std::lock_guard<std::mutex> hold(lock);
    ++received;
    last.assign(data, size < 32 ? size : 32);
    cond.notify_one();
  }
  std::string WaitFor(long count) {
    std::unique_lock<std::mutex> hold(lock);
    cond.wait(hold, [&] { return received >= count; });
    return last;
  }
} g_inbox;

bool ClientListener(void*, int, void* data, unsigned size) {
  g_inbox.Put(static_cast<const char*>(data), size);
  return true;
}

Figures MeasureIpc(void* host, size_t size, int scale) {
  Figures f;
  std::string payload(size, 'x');
  payload[0] = kEcho;
  std::vector<double> samples;
  long expected = g_inbox.received;
  for (int i = 0; i < RoundTrips(size, scale); ++i) {
    auto t0 = Clock::now();
    IPC_Send(host, IPC_SERVER_ID, &payload[0], static_cast<unsigned>(size));
    g_inbox.WaitFor(++expected);
    samples.push_back(Us(Clock::now() - t0));
  }
  f.rtt = Summarise(samples);

  const int n = OneWayCount(size, scale);
  payload[0] = kCount;
  char finish = kFinish;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) IPC_Send(host, IPC_SERVER_ID, &payload[0], static_cast<unsigned>(size));
  IPC_Send(host, IPC_SERVER_ID, &finish, 1);
  std::string counted = g_inbox.WaitFor(++expected);
  f.SetThroughput(n, size, Clock::now() - t0);
  if (std::atol(counted.c_str()) != n) std::fprintf(stderr, "ipc: counted %s of %d\n", counted.c_str(), n);
  return f;
}

Figures MeasureRaw(const std::string& name, size_t size, int scale) {
  Figures f;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  socklen_t len = RawAddress(name, &addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return f;
  std::string payload(size, 'x'), reply, scratch;
  char op;
  std::vector<double> samples;
  for (int i = 0; i < RoundTrips(size, scale); ++i) {
    auto t0 = Clock::now();
    RawSend(fd, kEcho, payload, &scratch);
    RawRecv(fd, &op, &reply);
    samples.push_back(Us(Clock::now() - t0));
  }
  f.rtt = Summarise(samples);
  const int n = OneWayCount(size, scale);
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) RawSend(fd, kCount, payload, &scratch);
  RawSend(fd, kFinish, std::string(), &scratch);
  RawRecv(fd, &op, &reply);
  f.SetThroughput(n, size, Clock::now() - t0);
  close(fd);
  return f;
}

#ifdef BENCH_HAVE_ZMQ
Figures MeasureZmq(void* ctx, const std::string& name, size_t size, int scale) {
  Figures f;
  void* req = zmq_socket(ctx, ZMQ_REQ);
  void* push = zmq_socket(ctx, ZMQ_PUSH);
  void* ack = zmq_socket(ctx, ZMQ_PULL);
  zmq_connect(req, ("ipc://@" + name + "-rep").c_str());
  zmq_connect(push, ("ipc://@" + name + "-pull").c_str());
  zmq_connect(ack, ("ipc://@" + name + "-ack").c_str());
  std::string payload(size, 'x');
  std::vector<char> reply(size + 16);
  std::vector<double> samples;
  for (int i = 0; i < RoundTrips(size, scale); ++i) {
    auto t0 = Clock::now();
    zmq_send(req, payload.data(), size, 0);
    zmq_recv(req, reply.data(), reply.size(), 0);
    samples.push_back(Us(Clock::now() - t0));
  }
  f.rtt = Summarise(samples);
  const int n = OneWayCount(size, scale);
  payload[0] = kCount;
  char finish = kFinish;
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) zmq_send(push, payload.data(), size, 0);
  zmq_send(push, &finish, 1, 0);
  char counted[32] = {0};
  zmq_recv(ack, counted, sizeof(counted) - 1, 0);
  f.SetThroughput(n, size, Clock::now() - t0);
  int linger = 0;
  for (void* s : {req, push, ack}) {
    zmq_setsockopt(s, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_close(s);
  }
  return f;
}
#endif

std::string SizeText(size_t size) {
  if (size >= 1048576) return std::to_string(size / 1048576) + " MiB";
  if (size >= 1024) return std::to_string(size / 1024) + " KiB";
  return std::to_string(size) + " B";
}

void PrintPair(const char* what, size_t size, const Figures& ipc, const char* base_name,
               const Figures& base) {
  std::printf("%-7s %-6s rtt p50 %8.1f us  p99 %8.1f us  mean %8.1f us | %-5s p50 %8.1f us  p99 %8.1f us | p50 ratio %.2f\n",
              SizeText(size).c_str(), what, ipc.rtt.p50, ipc.rtt.p99, ipc.rtt.mean, base_name,
              base.rtt.p50, base.rtt.p99, base.rtt.p50 > 0 ? ipc.rtt.p50 / base.rtt.p50 : 0.0);
  std::printf("%-7s %-6s one-way %9.1f MB/s %10.0f msg/s | %-5s %9.1f MB/s %10.0f msg/s | ratio %.2f\n",
              SizeText(size).c_str(), what, ipc.mb_per_s, ipc.msgs_per_s, base_name, base.mb_per_s,
              base.msgs_per_s, base.mb_per_s > 0 ? ipc.mb_per_s / base.mb_per_s : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--serve") return Serve(argv[2]);
  const int scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  alarm(600);
  signal(SIGPIPE, SIG_IGN);

  const std::string name = "bench-ipc-" + std::to_string(getpid());
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return 1;
  pid_t child = fork();
  if (child == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    close(to_child[1]);
    close(from_child[0]);
    execl("/proc/self/exe", argv[0], "--serve", name.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  char ready[16] = {0};
  if (read(from_child[0], ready, sizeof(ready) - 1) <= 0) {
    std::fprintf(stderr, "server did not start\n");
    return 1;
  }

  void* host = IPC_Connect(MODE_CLIENT, name.c_str());
  if (!host) {
    std::fprintf(stderr, "connect failed\n");
    return 1;
  }
  IPC_AddListener(host, &ClientListener, nullptr);
  usleep(100 * 1000);  // the registration reaches EventThread

#ifdef BENCH_HAVE_ZMQ
  void* zctx = zmq_ctx_new();
#endif
  std::vector<size_t> sizes(std::begin(kSizes), std::end(kSizes));
  if (argc > 2) {
    sizes.clear();
    for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  }
  std::printf("IPC between two processes (scale %d)\n", scale);
  for (size_t size : sizes) {
    Figures ipc = MeasureIpc(host, size, scale);
    Figures raw = MeasureRaw(name, size, scale);
    PrintPair("IPC", size, ipc, "raw", raw);
#ifdef BENCH_HAVE_ZMQ
    Figures zmq = MeasureZmq(zctx, name, size, scale);
    PrintPair("IPC", size, ipc, "zmq", zmq);
#endif
  }
  IPC_ShutDown(host);

  // Connect as a client: handshake on the main channel and the worker.
  std::vector<double> connects;
  const int rounds = std::max(3, 200 * scale / 100);
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    void* h = IPC_Connect(MODE_CLIENT, name.c_str());
    connects.push_back(Us(Clock::now() - t0));
    if (!h) {
      std::fprintf(stderr, "connect %d failed\n", i);
      break;
    }
    IPC_ShutDown(h);
  }
  Latency c = Summarise(connects);
  std::printf("IPC_Connect as client over %zu connects: p50 %.1f us  p99 %.1f us  mean %.1f us\n",
              connects.size(), c.p50, c.p99, c.mean);

#ifdef BENCH_HAVE_ZMQ
  zmq_ctx_term(zctx);
#endif
  close(to_child[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return 0;
}
