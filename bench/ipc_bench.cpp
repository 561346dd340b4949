// IPC between processes through the module's exported API, against ZeroMQ
// over ipc:// and a raw Unix stream socket, each peer in its plainest fast
// form (see ipc_bench_peers.cpp). Every figure runs in fresh server and client
// processes, repeated in rounds; within a round the peers run one after the
// other, and each ratio is IPC's figure over the peer's in the same round.
// The table gives the median of the rounds for each peer and the min, median
// and max of the ratios; "target" is the ratio the module aims at.
//
//   bench_ipc                    full run: every figure, 5 rounds of >= 1 s
//   bench_ipc --smoke            tiny counts, one round, one busy process
//                                for a few milliseconds (CI)
//   bench_ipc --pin              every process on 2 CPUs (sched_setaffinity);
//                                the full run pins only its "2 CPUs" figure
//   bench_ipc --sizes=64,1048576 payload sizes of the round-trip and one-way
//                                figures (default 64, 4096, 65536, 1048576)
//   bench_ipc --only=rtt,busy8   figures: rtt, pinned, oneway, cpu, idle,
//                                clients, burst, busy8, busy16 (busyN for
//                                each N of --busy)
//   bench_ipc --variant='nospin:ORVANE_IPC_SPIN=0'
//                                every IPC figure once more with these
//                                variables set in the IPC peers (repeatable;
//                                NAME:VAR=VALUE[;VAR=VALUE]): a line of its
//                                own under each row, with its ratios to the
//                                same rounds' ZeroMQ and raw figures
//   --rounds=N  --secs=S  --clients=1,8,128  --burst=8,32,128  --busy=8,16
//
// Where a caller sees its replies: the ZeroMQ and raw callers are a thread
// that sends and blocks in zmq_recv or read. The IPC caller of the "p50" and
// "p99" round-trip rows pings from its listener callback; that of the "app
// thread" rows and of the CPU figure is an application thread that sends with
// IPC_Send and sleeps on a futex until the listener hands it the reply.
//
// Figures:
//   rtt      round trip, one client pinging back to back: p50, p99 (64 B
//            also from an application thread)
//   pinned   the 64 B round trip with server and client on 2 CPUs
//   oneway   one client streaming to the server; the time runs until the
//            server acknowledges the last message
//   cpu      CPU time of both processes per round trip at 100 Hz, 1 kHz,
//            5 kHz and back to back (each process's getrusage over the
//            client's window)
//   idle     CPU of a connected server and client that exchange nothing: of
//            the whole processes (the harness itself wakes each pair a few
//            times per window: the raw and ZeroMQ pairs, which have no
//            timers, show that floor), and of the library's own threads in
//            each process alone (the module's MainThread, IOThread and
//            EventThread; ZeroMQ's ZMQbg threads), which the harness never
//            wakes, from /proc/self/task/*/schedstat
//   clients  N client processes pinging one server at once: p50, p99
//   burst    N client processes released at once by a barrier, each making a
//            fresh connection: how many got their first reply, and the time
//            from the release to that reply (IPC_Connect and one echo;
//            ZeroMQ: a DEALER connecting to a ROUTER and one echo)
//   busyN    N busy processes (plain spinning loops, normal priority, any
//            CPU) started before the figure and ended after it, as a game
//            keeps every CPU busy: the 64 B round trip (in the callback and
//            from an application thread) and the 64 B one-way stream
//
// Socket files (the module's, raw and ZeroMQ) live in a private folder made
// for the run (ORVANE_RUNTIME_DIR), removed at the end. The program exits
// non-zero when a peer crashed, hung, or a receiver found a wrong byte;
// connects that fail are counted, not errors. Busy processes end with their
// figure, and with the driver however it ends (PR_SET_PDEATHSIG).
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ipc_bench_peers.h"
#include "ipc_bench_util.h"

using namespace ipc_bench;

namespace {

const double kNaN = std::nan("");

volatile sig_atomic_t g_stop = 0;
void OnStopSignal(int) { g_stop = 1; }

std::vector<std::string> g_errors;
void Error(const std::string& what) {
  std::fprintf(stderr, "bench_ipc: %s\n", what.c_str());
  g_errors.push_back(what);
}

Clock::time_point After(double secs) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
}

// ---------------------------------------------------------------- processes

// Further environment for the IPC peers of some columns of the table: what
// a setting of the module buys is its column against the same round's
// ZeroMQ and raw figures.
struct Variant {
  std::string name;
  std::vector<std::pair<std::string, std::string>> env;
};
std::vector<Variant> g_variants;

// "ipc", or "ipc[NAME]" for a variant's processes.
std::string PeerName(const std::string& peer, const Variant* variant) {
  return peer + (variant ? "[" + variant->name + "]" : "");
}

struct Child {
  pid_t pid = -1;
  int to = -1;  // its commands
  LineReader from;
  std::string what;  // for messages: "ipc rtt client"
  std::string log;   // its stderr
};

int g_spawned = 0;

// Shows the end of a failed peer's stderr (a sanitizer's report, say).
void ShowLog(const Child& c) {
  std::ifstream in(c.log);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) {
    lines.push_back(l);
    if (lines.size() > 40) lines.erase(lines.begin());
  }
  for (const std::string& l : lines) std::fprintf(stderr, "  | %s\n", l.c_str());
}

// Starts this program as a peer: commands on fd 0, reports on fd 1, stderr
// into a log file, the barrier (when given) on fd 3, and the environment of
// |variant| (when given) over ours. Every other descriptor of ours is
// close-on-exec.
bool Spawn(const Params& p, const Variant* variant, int barrier, Child* c) {
  c->log = RuntimeDir() + "/log." + std::to_string(++g_spawned);
  int in[2], out[2];
  int err = open(c->log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (err < 0) return false;
  if (pipe2(in, O_CLOEXEC) != 0) {
    close(err);
    return false;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(err);
    close(in[0]);
    close(in[1]);
    return false;
  }
  std::vector<std::string> args = p.ToArgs();
  args.insert(args.begin(), {"bench_ipc", "--peer"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    // setenv is safe between fork and exec here: the driver has one thread.
    for (const auto& kv : variant ? variant->env : std::vector<std::pair<std::string, std::string>>())
      setenv(kv.first.c_str(), kv.second.c_str(), 1);
    int a = fcntl(in[0], F_DUPFD_CLOEXEC, 10);
    int b = fcntl(out[1], F_DUPFD_CLOEXEC, 10);
    int e = fcntl(err, F_DUPFD_CLOEXEC, 10);
    int g = barrier >= 0 ? fcntl(barrier, F_DUPFD_CLOEXEC, 10) : -1;
    if (a < 0 || b < 0 || e < 0 || dup2(a, 0) < 0 || dup2(b, 1) < 0 || dup2(e, 2) < 0 ||
        (g >= 0 && dup2(g, 3) < 0))
      _exit(126);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  close(err);
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return false;
  }
  c->pid = pid;
  c->to = in[1];
  c->from.set_fd(out[0]);
  c->what = PeerName(p.peer, variant) + " " + p.role + (p.role == "server" ? "" : " client");
  return true;
}

// Waits for |c| to end until |deadline|, then kills it. True when it ended by
// itself with status 0.
bool Reap(Child* c, Clock::time_point deadline) {
  if (c->pid < 0) return true;
  if (c->to >= 0) close(c->to);
  c->to = -1;
  int status = 0;
  pid_t r;
  while ((r = waitpid(c->pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) usleep(1000);
  bool killed = r == 0;
  if (killed) {
    kill(c->pid, SIGKILL);
    waitpid(c->pid, &status, 0);
  }
  close(c->from.fd());
  c->from.set_fd(-1);
  c->pid = -1;
  std::string fault = killed                ? " did not end in time and was killed"
                      : WIFSIGNALED(status) ? " died of signal " + std::to_string(WTERMSIG(status))
                      : WEXITSTATUS(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                            : "";
  if (!fault.empty()) {
    Error(c->what + fault);
    ShowLog(*c);
  }
  unlink(c->log.c_str());
  return fault.empty();
}

// After a fault: ends every peer of the run without further reports.
void KillAll(std::vector<Child>* kids) {
  for (Child& c : *kids) {
    if (c.pid > 0) kill(c.pid, SIGKILL);
  }
  for (Child& c : *kids) {
    if (c.pid <= 0) continue;
    waitpid(c.pid, nullptr, 0);
    c.pid = -1;
    if (c.to >= 0) close(c.to);
    close(c.from.fd());
    unlink(c.log.c_str());
  }
}

// Reads report lines from |kids| until |on_line| has said for each that it
// is finished (true), or the deadline passes. False on the deadline, on a
// child that ends its reports before it is finished, or on a stop signal.
bool Collect(std::vector<Child*> kids, Clock::time_point deadline,
             const std::function<bool(size_t, const std::string&)>& on_line) {
  std::vector<bool> finished(kids.size(), false);
  size_t left = kids.size();
  std::string line;
  while (left > 0) {
    for (size_t i = 0; i < kids.size(); ++i) {
      while (!finished[i] && kids[i]->from.Take(&line)) {
        if (on_line(i, line)) {
          finished[i] = true;
          --left;
        }
      }
    }
    if (left == 0) break;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (ms < 0 || g_stop) {
      Error("no report in time from " + std::to_string(left) + " of " + std::to_string(kids.size()) +
            " peers (" + kids[0]->what + ")");
      return false;
    }
    std::vector<pollfd> fds;
    std::vector<size_t> index;
    for (size_t i = 0; i < kids.size(); ++i) {
      if (finished[i]) continue;
      fds.push_back({kids[i]->from.fd(), POLLIN, 0});
      index.push_back(i);
    }
    int r = poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(ms + 1, 200)));
    if (r < 0 && errno != EINTR) return false;
    for (size_t k = 0; r > 0 && k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      Child* c = kids[index[k]];
      if (!c->from.Fill()) {
        while (c->from.Take(&line)) {
          if (on_line(index[k], line)) {
            finished[index[k]] = true;
            --left;
            break;
          }
        }
        if (!finished[index[k]]) {
          Error(c->what + " ended without a report");
          return false;
        }
      }
    }
  }
  return true;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// ---------------------------------------------------------------- one run

struct RunSpec {
  std::string peer;
  const Variant* variant = nullptr;  // IPC only
  std::string server_mode = "echo";
  Params client;  // role, size, secs, warm, rate
  int clients = 1;
};

struct RunResult {
  bool ok = false;    // the run completed without a fault
  int connected = 0;  // clients that connected (burst: that got their reply)
  std::vector<std::map<std::string, std::string>> done;  // each report
  std::vector<float> samples;                           // round trips, sorted
  double server_cpu_ns = 0;                             // over the CPU window
  double server_threads_ns = kNaN;                      // its library's threads, the same
};

int g_run = 0;

// The server's CPU time and its library threads' (NaN: it has none), in ns,
// at the |edge| ("start", "end") of a client's window.
bool QueryCpu(Child* server, const char* edge, double* ns, double* threads) {
  std::string line;
  if (!WriteLine(server->to, std::string("cpu ") + edge) || server->from.Next(&line, After(10)) != 1 || !StartsWith(line, "cpu ")) {
    Error("no CPU time from the " + server->what);
    return false;
  }
  auto f = Fields(line);
  *ns = Field(f, "ns");
  *threads = Field(f, "threads") < 0 ? kNaN : Field(f, "threads");
  return true;
}

RunResult Run(const RunSpec& spec) {
  RunResult result;
  const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++g_run);
  Params server_params;
  server_params.role = "server";
  server_params.peer = spec.peer;
  server_params.mode = spec.server_mode;
  server_params.name = "bench-" + tag;
  server_params.size = spec.client.size;
  Params client_params = spec.client;
  client_params.peer = spec.peer;
  client_params.name = server_params.name;

  // The server and the clients start side by side; the clients wait to be
  // told to connect (or, in a burst, for the barrier).
  std::vector<Child> kids(1 + spec.clients);
  Child* server = &kids[0];
  int barrier[2];
  if (pipe2(barrier, O_CLOEXEC) != 0) {
    Error("cannot make a pipe");
    return result;
  }
  auto close_barrier = [&](int end) {
    if (barrier[end] >= 0) close(barrier[end]);
    barrier[end] = -1;
  };
  auto fail = [&]() {
    close_barrier(0);
    close_barrier(1);
    KillAll(&kids);
    return result;
  };
  bool started = Spawn(server_params, spec.variant, -1, server);
  std::vector<Child*> clients;
  for (int i = 0; started && i < spec.clients; ++i) {
    client_params.samples = RuntimeDir() + "/samples." + tag + "." + std::to_string(i);
    started = Spawn(client_params, spec.variant, barrier[0], &kids[1 + i]);
    clients.push_back(&kids[1 + i]);
  }
  close_barrier(0);
  if (!started) {
    Error("cannot start a peer process");
    return fail();
  }
  std::string line;
  if (server->from.Next(&line, After(60)) != 1 || line != "ready") {
    Error(server->what + " did not start: " + line);
    return fail();
  }
  if (!Collect(clients, After(60 + spec.clients), [](size_t, const std::string& l) { return l == "up"; }))
    return fail();

  // Connect one client after the other: what is measured here is what comes
  // after the connect (the burst figure measures connects).
  std::vector<bool> joined(clients.size(), spec.client.role == "burst");
  if (spec.client.role != "burst") {
    for (size_t i = 0; i < clients.size(); ++i) {
      bool ok = WriteLine(clients[i]->to, "connect") &&
                Collect({clients[i]}, After(60), [&](size_t, const std::string& l) {
                  if (l == "ready") joined[i] = true;
                  return l == "ready" || l == "fail connect";
                });
      if (!ok) return fail();
    }
  }
  std::vector<Child*> running;
  for (size_t i = 0; i < clients.size(); ++i) {
    if (joined[i]) running.push_back(clients[i]);
  }
  close_barrier(1);

  double cpu0 = 0, cpu1 = 0, threads0 = 0, threads1 = 0;
  bool ok = true;
  result.done.resize(running.size());
  if (!running.empty()) {
    ok = Collect(running, After(spec.client.secs + spec.client.warm + 120 + spec.clients),
                 [&](size_t i, const std::string& l) {
                   if (l == "start") ok = QueryCpu(server, "start", &cpu0, &threads0) && ok;
                   if (l == "end") ok = QueryCpu(server, "end", &cpu1, &threads1) && ok;
                   if (!StartsWith(l, "done ")) return false;
                   result.done[i] = Fields(l);
                   return true;
                 }) &&
         ok;
  }
  if (!ok) return fail();
  result.server_cpu_ns = cpu1 - cpu0;
  result.server_threads_ns = threads1 - threads0;

  // The clients end by themselves once they have reported; then the server.
  bool clean = true;
  for (Child* c : clients) clean = Reap(c, After(15)) && clean;
  close(server->to);
  server->to = -1;
  if (server->from.Next(&line, After(15)) != 1 || !StartsWith(line, "bye ")) {
    Error(server->what + " did not say goodbye");
    clean = false;
  } else if (Field(Fields(line), "bad") != 0) {
    Error(server->what + " received wrong bytes");
    clean = false;
  }
  clean = Reap(server, After(15)) && clean;

  for (size_t i = 0; i < running.size(); ++i) {
    auto& d = result.done[i];
    if (Field(d, "bad") != 0) {
      Error(running[i]->what + " received wrong bytes");
      clean = false;
    }
    if (spec.client.role == "burst") {
      if (Field(d, "ok") == 1) ++result.connected;
    } else if (Field(d, "ok") != 1) {
      Error(running[i]->what + " could not finish its measurement");
      clean = false;
    }
  }
  if (spec.client.role != "burst") result.connected = static_cast<int>(running.size());
  if (spec.client.role == "rtt") {
    for (int i = 0; i < spec.clients; ++i) {
      std::string path = RuntimeDir() + "/samples." + tag + "." + std::to_string(i);
      std::ifstream in(path, std::ios::binary);
      float v;
      while (in.read(reinterpret_cast<char*>(&v), sizeof(v))) result.samples.push_back(v);
      unlink(path.c_str());
    }
    std::sort(result.samples.begin(), result.samples.end());
  }
  result.ok = clean;
  return result;
}

// ---------------------------------------------------------------- table

// Columns: IPC, ZeroMQ, raw, then IPC once more for each variant (printed as
// a line of its own under each row, with its ratios to the same rounds'
// ZeroMQ and raw figures).
const char* const kPeers[] = {"ipc", "zmq", "raw"};
const int kIpc = 0, kZmq = 1, kRaw = 2, kFirstVariant = 3;
int Columns() { return kFirstVariant + static_cast<int>(g_variants.size()); }

struct Row {
  std::string label;
  std::string unit;
  std::string target;
  int count_of = 0;  // a count of this many (connects): shown as a range
  bool ratios = true;
  std::vector<std::vector<double>> v;  // per column, per round
};

Row MakeRow(const std::string& label, const std::string& unit, const std::string& target, int count_of = 0,
            bool ratios = true) {
  Row row;
  row.label = label;
  row.unit = unit;
  row.target = target;
  row.count_of = count_of;
  row.ratios = ratios;
  row.v.resize(Columns());
  return row;
}

double Median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
  if (v.empty()) return kNaN;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Num(double x) {
  if (std::isnan(x)) return "-";
  char buf[32];
  double a = std::fabs(x);
  std::snprintf(buf, sizeof(buf), a >= 100 ? "%.0f" : a >= 10 ? "%.1f" : "%.2f", x);
  return buf;
}

// Column |column| over column |peer|, round by round: min, median, max.
std::string Ratios(const Row& row, int column, int peer) {
  std::vector<double> r;
  for (size_t i = 0; i < row.v[column].size() && i < row.v[peer].size(); ++i) {
    double a = row.v[column][i], b = row.v[peer][i];
    if (!std::isnan(a) && !std::isnan(b) && b > 0) r.push_back(a / b);
  }
  if (row.count_of || !row.ratios || r.empty()) return "";
  std::sort(r.begin(), r.end());
  // Five characters each, so that large ratios keep the columns.
  auto text = [](double x) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), x >= 999.5 ? "%5.0e" : x >= 99.5 ? "%5.0f" : x >= 9.995 ? "%5.1f" : "%5.2f", x);
    return std::string(buf);
  };
  return text(r.front()) + " " + text(Median(r)) + " " + text(r.back());
}

std::string Cell(const Row& row, int column) {
  if (!row.count_of) return Num(Median(row.v[column]));
  std::vector<double> v;
  for (double x : row.v[column]) {
    if (!std::isnan(x)) v.push_back(x);
  }
  if (v.empty()) return "-";
  auto mm = std::minmax_element(v.begin(), v.end());
  std::string text = std::to_string(std::lround(*mm.first));
  if (*mm.second != *mm.first) text += "-" + std::to_string(std::lround(*mm.second));
  return text + "/" + std::to_string(row.count_of);
}

void PrintHeader() {
  std::printf("%-26s %-8s %9s %9s %9s | %-17s | %-17s | %s\n", "figure", "unit", "IPC", "ZeroMQ", "raw",
              "IPC/ZeroMQ", "IPC/raw", "target");
  std::printf("%-26s %-8s %9s %9s %9s | %-17s | %-17s |\n", "", "", "", "", "", "  min   med   max",
              "  min   med   max");
  for (const Variant& v : g_variants) {
    std::string env;
    for (const auto& kv : v.env) env += " " + kv.first + "=" + kv.second;
    std::printf("  variant %s: IPC peers with%s\n", v.name.c_str(), env.c_str());
  }
}

// Said under the figure that is printed next (clients that could not connect).
std::vector<std::string> g_notes;

void PrintRows(const std::string& title, const std::vector<Row>& rows) {
  if (!title.empty()) std::printf("%s\n", title.c_str());
  for (const Row& row : rows) {
    std::printf("  %-24s %-8s %9s %9s %9s | %-17s | %-17s | %s\n", row.label.c_str(), row.unit.c_str(),
                Cell(row, kIpc).c_str(), Cell(row, kZmq).c_str(), Cell(row, kRaw).c_str(),
                Ratios(row, kIpc, kZmq).c_str(), Ratios(row, kIpc, kRaw).c_str(), row.target.c_str());
    for (int k = 0; k < static_cast<int>(g_variants.size()); ++k) {
      int column = kFirstVariant + k;
      if (row.v[column].empty()) continue;
      std::printf("    %-22s %-8s %9s %9s %9s | %-17s | %-17s | %s\n", g_variants[k].name.c_str(),
                  row.unit.c_str(), Cell(row, column).c_str(), "", "", Ratios(row, column, kZmq).c_str(),
                  Ratios(row, column, kRaw).c_str(), row.target.c_str());
    }
  }
  for (const std::string& n : g_notes) std::printf("    note: %s\n", n.c_str());
  g_notes.clear();
  std::fflush(stdout);
}

// ---------------------------------------------------------------- figures

struct Options {
  bool smoke = false;
  bool pin = false;
  int rounds = 5;
  double secs = 1;
  double warm = 0.2;
  std::vector<size_t> sizes = {64, 4096, 65536, 1048576};
  std::vector<int> clients = {1, 8, 128};
  std::vector<int> burst = {8, 32, 128};
  std::vector<int> busy = {8, 16};
  double spin_limit = 0;  // seconds a busy process spins at most (0: until ended)
  std::set<std::string> only;
  bool Wants(const std::string& figure) const { return only.empty() || only.count(figure); }
};

cpu_set_t g_all_cpus;

// Pins this process (and so every peer it starts from now) to the first two
// CPUs it may use; returns how many it got.
int PinToTwoCpus() {
  cpu_set_t two;
  CPU_ZERO(&two);
  int n = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && n < 2; ++cpu) {
    if (CPU_ISSET(cpu, &g_all_cpus)) {
      CPU_SET(cpu, &two);
      ++n;
    }
  }
  sched_setaffinity(0, sizeof(two), &two);
  return n;
}
void Unpin() { sched_setaffinity(0, sizeof(g_all_cpus), &g_all_cpus); }

std::string SizeText(size_t size) {
  if (size >= 1048576 && size % 1048576 == 0) return std::to_string(size >> 20) + " MiB";
  if (size >= 1024 && size % 1024 == 0) return std::to_string(size >> 10) + " KiB";
  return std::to_string(size) + " B";
}

// The processes of one column: a peer, and for an IPC variant its
// environment.
struct Contestant {
  std::string peer;
  int column;
  const Variant* variant;
  std::string Name() const { return PeerName(peer, variant); }
};

// Runs |measure| for every column of the figure's peers in every round (the
// order of the columns turns from round to round) and prints the rows it
// fills.
void Figure(const Options& o, const std::string& title, std::vector<Row> rows, const std::vector<int>& peers,
            const std::function<void(const Contestant& c, std::vector<double>* values)>& measure) {
  std::vector<Contestant> columns;
  for (int peer : peers) {
    if (peer == kZmq && !HaveZmq()) continue;
    columns.push_back({kPeers[peer], peer, nullptr});
    for (size_t k = 0; peer == kIpc && k < g_variants.size(); ++k)
      columns.push_back({kPeers[kIpc], kFirstVariant + static_cast<int>(k), &g_variants[k]});
  }
  for (int round = 0; round < o.rounds && !g_stop; ++round) {
    for (size_t k = 0; k < columns.size(); ++k) {
      const Contestant& c = columns[(k + round) % columns.size()];
      std::vector<double> values(rows.size(), kNaN);
      measure(c, &values);
      for (size_t i = 0; i < rows.size(); ++i) rows[i].v[c.column].push_back(values[i]);
    }
  }
  PrintRows(title, rows);
}

RunSpec Spec(const Options& o, const Contestant& c, const char* role, size_t size) {
  RunSpec spec;
  spec.peer = c.peer;
  spec.variant = c.variant;
  spec.client.role = role;
  spec.client.size = size;
  spec.client.secs = o.secs;
  spec.client.warm = o.warm;
  return spec;
}

// One run of |clients| clients pinging back to back: its p50 and p99 into
// (*v)[at] and (*v)[at + 1]. |wait| says where the IPC caller sees replies.
void MeasureRoundTrip(const Options& o, const Contestant& c, size_t size, int clients, const char* wait,
                      std::vector<double>* v, size_t at) {
  RunSpec spec = Spec(o, c, "rtt", size);
  spec.client.wait = wait;
  spec.clients = clients;
  RunResult r = Run(spec);
  if (r.connected < clients)
    g_notes.push_back(c.Name() + ": " + std::to_string(clients - r.connected) + " of " + std::to_string(clients) +
                      " clients could not connect");
  if (!r.ok || r.samples.empty()) return;
  (*v)[at] = Quantile(r.samples, 0.5);
  (*v)[at + 1] = Quantile(r.samples, 0.99);
}

// The round trip of one client seen in IPC's listener callback, into (*v)[at]
// and [at + 1], and seen from an application thread, into [at + 2] and
// [at + 3]. The ZeroMQ and raw callers wait in their thread either way: one
// run fills both pairs.
void MeasureBothRoundTrips(const Options& o, const Contestant& c, size_t size, std::vector<double>* v,
                           size_t at) {
  MeasureRoundTrip(o, c, size, 1, "callback", v, at);
  if (c.peer == kPeers[kIpc]) {
    MeasureRoundTrip(o, c, size, 1, "thread", v, at + 2);
  } else {
    (*v)[at + 2] = (*v)[at];
    (*v)[at + 3] = (*v)[at + 1];
  }
}

const char* const kAppThreadRow = " app thread";

// One series of a round-trip figure: rows "label p50" and "label p99", and
// with |app_thread| the same seen from an application thread.
struct Series {
  std::string label;
  size_t size;
  int clients;
  std::string p50, p99;  // targets
  bool app_thread = false;
};

void RoundTripFigure(const Options& o, const std::string& title, const std::vector<Series>& series) {
  bool first = true;
  for (const Series& s : series) {
    std::vector<Row> rows = {MakeRow(s.label + " p50", "us", s.p50), MakeRow(s.label + " p99", "us", s.p99)};
    if (s.app_thread) {
      rows.push_back(MakeRow(s.label + kAppThreadRow + " p50", "us", "ZeroMQ <= 1.0"));
      rows.push_back(MakeRow(s.label + kAppThreadRow + " p99", "us", "ZeroMQ <= 1.0"));
    }
    Figure(o, first ? title : "", rows, {kIpc, kZmq, kRaw}, [&](const Contestant& c, std::vector<double>* v) {
      if (s.app_thread)
        MeasureBothRoundTrips(o, c, s.size, v, 0);
      else
        MeasureRoundTrip(o, c, s.size, s.clients, "callback", v, 0);
    });
    first = false;
  }
}

// Messages of 64 KiB and more are counted in MB/s, smaller ones in k msg/s.
bool CountsBytes(size_t size) { return size >= 65536; }

// One client streaming |size|-byte messages; NaN when the run failed.
double MeasureOneWay(const Options& o, const Contestant& c, size_t size) {
  RunSpec spec = Spec(o, c, "oneway", size);
  spec.server_mode = "sink";
  RunResult r = Run(spec);
  if (!r.ok || r.done.size() != 1) return kNaN;
  auto& d = r.done[0];
  double sent = Field(d, "sent"), secs = Field(d, "secs");
  if (Field(d, "received") != sent || Field(d, "lost_or_bad") != 0) {
    Error(c.Name() + " one-way: " + Num(sent) + " sent, " + Num(Field(d, "received")) + " received, " +
          Num(Field(d, "lost_or_bad")) + " lost or wrong");
    return kNaN;
  }
  if (secs <= 0) return kNaN;
  return CountsBytes(size) ? sent * double(size) / secs / 1e6 : sent / secs / 1e3;
}

void OneWayFigure(const Options& o) {
  bool first = true;
  for (size_t size : o.sizes) {
    std::string target = size == 64 ? "ZeroMQ >= 1.0" : size == 1048576 ? "raw >= 0.6" : "";
    std::vector<Row> rows = {MakeRow(SizeText(size), CountsBytes(size) ? "MB/s" : "k msg/s", target)};
    Figure(o, first ? "one way, one client streaming to the server" : "", rows, {kIpc, kZmq, kRaw},
           [&](const Contestant& c, std::vector<double>* v) { (*v)[0] = MeasureOneWay(o, c, size); });
    first = false;
  }
}

void CpuFigure(const Options& o) {
  const double rates[] = {100, 1000, 5000, 0};
  const char* labels[] = {"100 Hz", "1 kHz", "5 kHz", "back to back"};
  for (int i = 0; i < 4; ++i) {
    std::vector<Row> rows = {MakeRow(labels[i], "us/rt", "ZeroMQ <= 1.0")};
    Figure(o, i == 0 ? "CPU per round trip (64 B, server + client; each caller waits in its thread)" : "", rows,
           {kIpc, kZmq, kRaw}, [&](const Contestant& c, std::vector<double>* v) {
             RunSpec spec = Spec(o, c, "rate", 64);
             spec.client.rate = rates[i];
             RunResult r = Run(spec);
             if (!r.ok || r.done.size() != 1) return;
             double rts = Field(r.done[0], "rts");
             if (rts > 0) (*v)[0] = (Field(r.done[0], "cpu") + r.server_cpu_ns) / rts / 1e3;
           });
  }
}

void IdleFigure(const Options& o) {
  std::vector<Row> rows = {MakeRow("idle pair", "us/s", "IPC 0", 0, false),
                           MakeRow("library threads, server", "us/s", "IPC 0", 0, false),
                           MakeRow("library threads, client", "us/s", "IPC 0", 0, false)};
  Figure(o,
         "idle: a connected server and client that exchange nothing (library threads: the module's\n"
         "  MainThread, IOThread, EventThread and ZeroMQ's ZMQbg threads, each process on its own)",
         rows, {kIpc, kZmq, kRaw}, [&](const Contestant& c, std::vector<double>* v) {
           // The warm-up outlasts what traffic leaves behind: the module
           // gives its kept memory back 0.5 to 1 s after the last exchange,
           // once, which is no part of being idle.
           RunSpec spec = Spec(o, c, "idle", 64);
           if (!o.smoke) spec.client.warm = std::max(o.warm, 1.5);
           RunResult r = Run(spec);
           if (!r.ok || r.done.size() != 1) return;
           const double client_threads = Field(r.done[0], "threads");
           (*v)[0] = (Field(r.done[0], "cpu") + r.server_cpu_ns) / o.secs / 1e3;
           (*v)[1] = r.server_threads_ns / o.secs / 1e3;
           (*v)[2] = client_threads < 0 ? kNaN : client_threads / o.secs / 1e3;
         });
}

void BurstFigure(const Options& o) {
  bool first = true;
  for (int n : o.burst) {
    std::string label = "N=" + std::to_string(n);
    std::vector<Row> rows = {MakeRow(label + " connected", "", "N of N", n),
                             MakeRow(label + " p50", "us", ""),
                             MakeRow(label + " p99", "us", "ZeroMQ <= 2.0")};
    Figure(o, first ? "burst connects: N clients released at once, to the first reply" : "", rows, {kIpc, kZmq},
           [&](const Contestant& c, std::vector<double>* v) {
             RunSpec spec = Spec(o, c, "burst", 64);
             spec.server_mode = c.peer == kPeers[kZmq] ? "router" : "echo";
             spec.clients = n;
             RunResult r = Run(spec);
             if (!r.ok) return;
             std::vector<float> times;
             for (auto& d : r.done) {
               if (Field(d, "ok") == 1) times.push_back(static_cast<float>(Field(d, "us")));
             }
             std::sort(times.begin(), times.end());
             (*v)[0] = r.connected;
             if (!times.empty()) {
               (*v)[1] = Quantile(times, 0.5);
               (*v)[2] = Quantile(times, 0.99);
             }
           });
    first = false;
  }
}

// Busy processes beside the benchmark, as a game keeps every CPU busy: each a
// plain spinning loop of normal priority on any CPU. They end with this
// object, with the driver (PR_SET_PDEATHSIG), on a stop signal, or after
// |limit| seconds when it is given.
class Spinners {
 public:
  Spinners(int n, double limit) {
    const pid_t parent = getpid();
    for (int i = 0; i < n; ++i) {
      pid_t pid = fork();
      if (pid == 0) Spin(parent, limit);
      if (pid < 0) {
        Error("cannot start a busy process");
        break;
      }
      pids_.push_back(pid);
    }
  }
  ~Spinners() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  size_t size() const { return pids_.size(); }

 private:
  [[noreturn]] static void Spin(pid_t parent, double limit) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    close_range(3, ~0u, 0);
    setpriority(PRIO_PROCESS, 0, 0);
    sched_setaffinity(0, sizeof(g_all_cpus), &g_all_cpus);
    if (limit > 0) {
      itimerval t = {};
      t.it_value.tv_sec = static_cast<time_t>(limit);
      t.it_value.tv_usec = static_cast<suseconds_t>((limit - double(t.it_value.tv_sec)) * 1e6) + 1;
      signal(SIGALRM, SIG_DFL);
      setitimer(ITIMER_REAL, &t, nullptr);
    }
    for (volatile uint64_t spins = 0;; spins = spins + 1) {
    }
  }

  std::vector<pid_t> pids_;
};

std::string BusyName(int n) { return "busy" + std::to_string(n); }

void BusyFigure(const Options& o, int n) {
  std::vector<Row> rows = {MakeRow("64 B p50", "us", "ZeroMQ <= 1.0"),
                           MakeRow("64 B p99", "us", "ZeroMQ <= 1.0"),
                           MakeRow(std::string("64 B") + kAppThreadRow + " p50", "us", "ZeroMQ <= 1.0"),
                           MakeRow(std::string("64 B") + kAppThreadRow + " p99", "us", "ZeroMQ <= 1.0"),
                           MakeRow("64 B one way", "k msg/s", "ZeroMQ >= 1.0")};
  Spinners spinners(n, o.spin_limit);
  Figure(o,
         BusyName(n) + ": " + std::to_string(spinners.size()) + " busy process" +
             (spinners.size() == 1 ? "" : "es") + " beside the benchmark (round trip, one client; one way)",
         rows, {kIpc, kZmq, kRaw}, [&](const Contestant& c, std::vector<double>* v) {
           MeasureBothRoundTrips(o, c, 64, v, 0);
           (*v)[4] = MeasureOneWay(o, c, 64);
         });
}

bool ParseList(const std::string& text, std::vector<size_t>* out) {
  out->clear();
  std::istringstream in(text);
  std::string word;
  while (std::getline(in, word, ',')) {
    char* end;
    unsigned long v = std::strtoul(word.c_str(), &end, 10);
    if (word.empty() || *end) return false;
    out->push_back(v);
  }
  return !out->empty();
}

bool IsEnvName(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; });
}

// NAME:VAR=VALUE[;VAR=VALUE]; the name is printed in the table's label column.
bool ParseVariant(const std::string& text, Variant* v) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 20) return false;
  v->name = text.substr(0, colon);
  auto visible = [](char ch) { return std::isgraph(static_cast<unsigned char>(ch)) != 0; };
  if (!std::all_of(v->name.begin(), v->name.end(), visible)) return false;
  std::istringstream in(text.substr(colon + 1));
  std::string assignment;
  while (std::getline(in, assignment, ';')) {
    size_t eq = assignment.find('=');
    if (eq == std::string::npos || !IsEnvName(assignment.substr(0, eq))) return false;
    v->env.emplace_back(assignment.substr(0, eq), assignment.substr(eq + 1));
  }
  return !v->env.empty();
}

// One argument; false, with |why| when it says more, for a bad one.
bool ParseOption(const std::string& a, Options* o, std::string* why) {
  size_t eq = a.find('=');
  std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
  std::vector<size_t> list;
  if (a == "--smoke") {
  } else if (a == "--pin") {
    o->pin = true;
  } else if (key == "--rounds" && ParseList(value, &list) && list.size() == 1 && list[0] > 0) {
    o->rounds = int(list[0]);
  } else if (key == "--secs" && std::atof(value.c_str()) > 0) {
    o->secs = std::atof(value.c_str());
  } else if (key == "--sizes" && ParseList(value, &list)) {
    for (size_t s : list) {
      if (s < kMinPayload || s > kMaxPayload) return false;
    }
    o->sizes = list;
  } else if ((key == "--clients" || key == "--burst" || key == "--busy") && ParseList(value, &list)) {
    std::vector<int>& target = key == "--clients" ? o->clients : key == "--burst" ? o->burst : o->busy;
    target.assign(list.begin(), list.end());
    if (std::count(target.begin(), target.end(), 0)) return false;
  } else if (key == "--only" && !value.empty()) {
    std::istringstream in(value);
    std::string word;
    while (std::getline(in, word, ',')) o->only.insert(word);
  } else if (key == "--variant") {
    Variant v;
    *why = "want --variant=NAME:VAR=VALUE[;VAR=VALUE], a NAME of 1 to 20 visible characters";
    if (!ParseVariant(value, &v)) return false;
    for (const Variant& other : g_variants) {
      *why = "a second variant named " + v.name;
      if (other.name == v.name) return false;
    }
    g_variants.push_back(v);
  } else {
    return false;
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      o->smoke = true;
      o->rounds = 1;
      o->secs = 0.02;
      o->warm = 0.01;
      o->clients = {1, 8};
      o->burst = {8};
      o->busy = {1};  // a token busy process, for a few milliseconds
      o->spin_limit = 0.005;
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string why = "not an option, or a bad value";
    if (!ParseOption(argv[i], o, &why)) {
      std::fprintf(stderr, "bench_ipc: %s: %s\n", argv[i], why.c_str());
      return false;
    }
  }
  return true;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--peer") == 0) return RunPeer(Params::FromArgs(argc, argv, 2));
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: bench_ipc [--smoke] [--pin] [--sizes=B,...] [--only=FIGURE,...] [--rounds=N] "
                 "[--secs=S] [--clients=N,...] [--burst=N,...] [--busy=N,...] "
                 "[--variant=NAME:VAR=VALUE[;VAR=VALUE]]...\n"
                 "figures: rtt pinned oneway cpu idle clients burst busyN (busy8 busy16); "
                 "sizes %zu to %zu bytes\n",
                 kMinPayload, kMaxPayload);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction stop;
  std::memset(&stop, 0, sizeof(stop));
  stop.sa_handler = &OnStopSignal;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);

  const char* tmp = std::getenv("TMPDIR");
  std::string dir_template = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-ipc-XXXXXX";
  if (!mkdtemp(&dir_template[0])) {
    std::perror("bench_ipc: mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  setenv("ORVANE_RUNTIME_DIR", dir.c_str(), 1);
  // Socket paths in it must fit sun_path (107 bytes): the longest, a worker
  // channel's, adds about 50 to the folder's.
  if (dir.size() > 56) {
    std::fprintf(stderr, "bench_ipc: %s is too long a folder for socket paths; set a shorter TMPDIR\n", dir.c_str());
    rmdir(dir.c_str());
    return 1;
  }

  sched_getaffinity(0, sizeof(g_all_cpus), &g_all_cpus);
  int cpus = CPU_COUNT(&g_all_cpus);
  if (o.pin) cpus = PinToTwoCpus();
  auto started = Clock::now();
  std::printf("IPC module vs ZeroMQ %s over ipc:// vs raw Unix stream socket, in separate processes\n",
              HaveZmq() ? ZmqVersion().c_str() : "(not in this build)");
  std::printf("%s: %d round%s of %.2f s per figure, %d CPU%s; values: medians of the rounds; ratios: IPC / peer\n",
              o.smoke ? "smoke run" : "full run", o.rounds, o.rounds == 1 ? "" : "s", o.secs, cpus,
              cpus == 1 ? "" : "s");
  PrintHeader();

  std::vector<Series> sizes;
  for (size_t size : o.sizes) {
    sizes.push_back({SizeText(size), size, 1, size == 64 ? "ZeroMQ <= 0.5" : size == 1048576 ? "ZeroMQ <= 1.0" : "",
                     size == 64 ? "ZeroMQ <= 1.0" : "", size == 64});
  }
  if (o.Wants("rtt") && !g_stop)
    RoundTripFigure(o, "round trip, one client (IPC pings from its listener callback; app thread: from a thread)",
                    sizes);
  if (o.Wants("pinned") && !o.pin && !g_stop) {
    int two = PinToTwoCpus();
    RoundTripFigure(o, "round trip, both processes on " + std::to_string(two) + " CPUs",
                    {{"64 B", 64, 1, "ZeroMQ <= 1.5", ""}});
    Unpin();
  }
  if (o.Wants("oneway") && !g_stop) OneWayFigure(o);
  if (o.Wants("cpu") && !g_stop) CpuFigure(o);
  if (o.Wants("idle") && !g_stop) IdleFigure(o);
  if (o.Wants("clients") && !g_stop) {
    std::vector<Series> clients;
    for (int n : o.clients) {
      const char* target = n == 8 ? "ZeroMQ <= 1.0" : "";
      clients.push_back({"N=" + std::to_string(n), 64, n, target, target});
    }
    RoundTripFigure(o, "N clients pinging one server (64 B)", clients);
  }
  if (o.Wants("burst") && !g_stop) BurstFigure(o);
  for (int n : o.busy) {
    if (o.Wants(BusyName(n)) && !g_stop) BusyFigure(o, n);
  }

  nftw(dir.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  std::printf("took %.1f s%s\n", Seconds(Clock::now() - started), g_stop ? " (stopped)" : "");
  if (!g_errors.empty()) {
    std::printf("%zu fault%s:\n", g_errors.size(), g_errors.size() == 1 ? "" : "s");
    for (const std::string& e : g_errors) std::printf("  %s\n", e.c_str());
    return 1;
  }
  return g_stop ? 1 : 0;
}
