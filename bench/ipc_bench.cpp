// IPC between processes through the module's exported API, against ZeroMQ
// over ipc:// and a raw Unix stream socket, each peer in its plainest fast
// form (see ipc_bench_peers.cpp). Every figure runs in fresh server and client
// processes, repeated in rounds; within a round the peers run one after the
// other, and each ratio is IPC's figure over the peer's in the same round.
// The table gives the median of the rounds for each peer and the min, median
// and max of the ratios; "target" is the ratio the module aims at.
//
//   bench_ipc                    full run: every figure, 5 rounds of >= 1 s
//   bench_ipc --smoke            tiny counts, one round (CI)
//   bench_ipc --pin              every process on 2 CPUs (sched_setaffinity);
//                                the full run pins only its "2 CPUs" figure
//   bench_ipc --sizes=64,1048576 payload sizes of the round-trip and one-way
//                                figures (default 64, 4096, 65536, 1048576)
//   bench_ipc --only=rtt,oneway  figures: rtt, pinned, oneway, cpu, idle,
//                                clients, burst
//   --rounds=N  --secs=S  --clients=1,8,128  --burst=8,32,128
//
// Figures:
//   rtt      round trip, one client pinging back to back: p50, p99
//   pinned   the 64 B round trip with server and client on 2 CPUs
//   oneway   one client streaming to the server; the time runs until the
//            server acknowledges the last message
//   cpu      CPU time of both processes per round trip at 100 Hz, 1 kHz and
//            5 kHz (each process's getrusage over the client's window)
//   idle     CPU of a connected server and client that exchange nothing
//            (the harness itself wakes each pair a few times per window:
//            the raw and ZeroMQ pairs, which have no timers, show that floor)
//   clients  N client processes pinging one server at once: p50, p99
//   burst    N client processes released at once by a barrier, each making a
//            fresh connection: how many got their first reply, and the time
//            from the release to that reply (IPC_Connect and one echo;
//            ZeroMQ: a DEALER connecting to a ROUTER and one echo)
//
// Socket files (the module's, raw and ZeroMQ) live in a private folder made
// for the run (ORVANE_RUNTIME_DIR), removed at the end. The program exits
// non-zero when a peer crashed, hung, or a receiver found a wrong byte;
// connects that fail are counted, not errors.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
// into a log file, the barrier (when given) on fd 3. Every other descriptor
// of ours is close-on-exec.
bool Spawn(const Params& p, int barrier, Child* c) {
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
  c->what = p.peer + " " + p.role + (p.role == "server" ? "" : " client");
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
};

int g_run = 0;

bool QueryCpu(Child* server, double* ns) {
  std::string line;
  if (!WriteLine(server->to, "cpu") || server->from.Next(&line, After(10)) != 1 || !StartsWith(line, "cpu ")) {
    Error("no CPU time from the " + server->what);
    return false;
  }
  *ns = Field(Fields(line), "ns");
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
  bool started = Spawn(server_params, -1, server);
  std::vector<Child*> clients;
  for (int i = 0; started && i < spec.clients; ++i) {
    client_params.samples = RuntimeDir() + "/samples." + tag + "." + std::to_string(i);
    started = Spawn(client_params, barrier[0], &kids[1 + i]);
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

  double cpu0 = 0, cpu1 = 0;
  bool ok = true;
  result.done.resize(running.size());
  if (!running.empty()) {
    ok = Collect(running, After(spec.client.secs + spec.client.warm + 120 + spec.clients),
                 [&](size_t i, const std::string& l) {
                   if (l == "start") ok = QueryCpu(server, &cpu0) && ok;
                   if (l == "end") ok = QueryCpu(server, &cpu1) && ok;
                   if (!StartsWith(l, "done ")) return false;
                   result.done[i] = Fields(l);
                   return true;
                 }) &&
         ok;
  }
  if (!ok) return fail();
  result.server_cpu_ns = cpu1 - cpu0;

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

const char* const kPeers[] = {"ipc", "zmq", "raw"};

struct Row {
  std::string label;
  std::string unit;
  std::string target;
  int count_of = 0;  // a count of this many (connects): shown as a range
  bool ratios = true;
  std::vector<double> v[3];  // per peer, per round
};

Row MakeRow(const std::string& label, const std::string& unit, const std::string& target, int count_of = 0,
            bool ratios = true) {
  Row row;
  row.label = label;
  row.unit = unit;
  row.target = target;
  row.count_of = count_of;
  row.ratios = ratios;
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

std::string Ratios(const Row& row, int peer) {
  std::vector<double> r;
  for (size_t i = 0; i < row.v[0].size() && i < row.v[peer].size(); ++i) {
    double a = row.v[0][i], b = row.v[peer][i];
    if (!std::isnan(a) && !std::isnan(b) && b > 0) r.push_back(a / b);
  }
  char buf[64];
  if (row.count_of || !row.ratios || r.empty()) return "";
  std::sort(r.begin(), r.end());
  std::snprintf(buf, sizeof(buf), "%5.2f %5.2f %5.2f", r.front(), Median(r), r.back());
  return buf;
}

std::string Cell(const Row& row, int peer) {
  if (!row.count_of) return Num(Median(row.v[peer]));
  std::vector<double> v;
  for (double x : row.v[peer]) {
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
}

void PrintRows(const std::string& title, const std::vector<Row>& rows) {
  if (!title.empty()) std::printf("%s\n", title.c_str());
  for (const Row& row : rows) {
    std::printf("  %-24s %-8s %9s %9s %9s | %-17s | %-17s | %s\n", row.label.c_str(), row.unit.c_str(),
                Cell(row, 0).c_str(), Cell(row, 1).c_str(), Cell(row, 2).c_str(), Ratios(row, 1).c_str(),
                Ratios(row, 2).c_str(), row.target.c_str());
  }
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
  std::set<std::string> only;
  bool Wants(const char* figure) const { return only.empty() || only.count(figure); }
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

// Runs |measure| for every peer of the figure in every round (the order of
// the peers turns from round to round) and prints the rows it fills.
void Figure(const Options& o, const std::string& title, std::vector<Row> rows, std::vector<int> peers,
            const std::function<void(const std::string& peer, std::vector<double>* values)>& measure) {
  if (!HaveZmq()) peers.erase(std::remove(peers.begin(), peers.end(), 1), peers.end());
  for (int round = 0; round < o.rounds && !g_stop; ++round) {
    for (size_t k = 0; k < peers.size(); ++k) {
      int peer = peers[(k + round) % peers.size()];
      std::vector<double> values(rows.size(), kNaN);
      measure(kPeers[peer], &values);
      for (size_t i = 0; i < rows.size(); ++i) rows[i].v[peer].push_back(values[i]);
    }
  }
  PrintRows(title, rows);
}

Params ClientParams(const Options& o, const char* role, size_t size) {
  Params p;
  p.role = role;
  p.size = size;
  p.secs = o.secs;
  p.warm = o.warm;
  return p;
}

// Round trips of one or more clients pinging back to back: p50 and p99.
void RoundTripFigure(const Options& o, const std::string& title, const std::vector<std::string>& labels,
                     const std::vector<size_t>& sizes, const std::vector<int>& clients,
                     const std::vector<std::string>& targets) {
  std::vector<Row> rows;
  for (size_t i = 0; i < labels.size(); ++i) {
    rows.push_back(MakeRow(labels[i] + " p50", "us", targets[2 * i]));
    rows.push_back(MakeRow(labels[i] + " p99", "us", targets[2 * i + 1]));
  }
  std::vector<std::string> notes;
  for (size_t i = 0; i < labels.size(); ++i) {
    std::vector<Row> one(rows.begin() + 2 * i, rows.begin() + 2 * i + 2);
    Figure(o, i == 0 ? title : "", one, {0, 1, 2}, [&](const std::string& peer, std::vector<double>* v) {
      RunSpec spec;
      spec.peer = peer;
      spec.client = ClientParams(o, "rtt", sizes[i]);
      spec.clients = clients[i];
      RunResult r = Run(spec);
      if (r.connected < clients[i])
        notes.push_back(peer + ": " + std::to_string(clients[i] - r.connected) + " of " +
                        std::to_string(clients[i]) + " clients could not connect");
      if (!r.ok || r.samples.empty()) return;
      (*v)[0] = Quantile(r.samples, 0.5);
      (*v)[1] = Quantile(r.samples, 0.99);
    });
  }
  for (const std::string& n : notes) std::printf("    note: %s\n", n.c_str());
}

void OneWayFigure(const Options& o) {
  bool first = true;
  for (size_t size : o.sizes) {
    bool big = size >= 65536;
    std::string target = size == 64 ? "ZeroMQ >= 1.0" : size == 1048576 ? "raw >= 0.6" : "";
    std::vector<Row> rows = {MakeRow(SizeText(size), big ? "MB/s" : "k msg/s", target)};
    Figure(o, first ? "one way, one client streaming to the server" : "", rows, {0, 1, 2},
           [&](const std::string& peer, std::vector<double>* v) {
             RunSpec spec;
             spec.peer = peer;
             spec.server_mode = "sink";
             spec.client = ClientParams(o, "oneway", size);
             RunResult r = Run(spec);
             if (!r.ok || r.done.size() != 1) return;
             auto& d = r.done[0];
             double sent = Field(d, "sent"), secs = Field(d, "secs");
             if (Field(d, "received") != sent || Field(d, "lost_or_bad") != 0) {
               Error(peer + " one-way: " + Num(sent) + " sent, " + Num(Field(d, "received")) + " received, " +
                     Num(Field(d, "lost_or_bad")) + " lost or wrong");
               return;
             }
             if (secs > 0) (*v)[0] = big ? sent * double(size) / secs / 1e6 : sent / secs / 1e3;
           });
    first = false;
  }
}

void CpuFigure(const Options& o) {
  const double rates[] = {100, 1000, 5000};
  const char* labels[] = {"100 Hz", "1 kHz", "5 kHz"};
  for (int i = 0; i < 3; ++i) {
    std::vector<Row> rows = {MakeRow(labels[i], "us/rt", "ZeroMQ <= 1.0")};
    Figure(o, i == 0 ? "CPU per round trip at a fixed rate (64 B, server + client)" : "", rows, {0, 1, 2},
           [&](const std::string& peer, std::vector<double>* v) {
             RunSpec spec;
             spec.peer = peer;
             spec.client = ClientParams(o, "rate", 64);
             spec.client.rate = rates[i];
             RunResult r = Run(spec);
             if (!r.ok || r.done.size() != 1) return;
             double rts = Field(r.done[0], "rts");
             if (rts > 0) (*v)[0] = (Field(r.done[0], "cpu") + r.server_cpu_ns) / rts / 1e3;
           });
  }
}

void IdleFigure(const Options& o) {
  std::vector<Row> rows = {MakeRow("idle pair", "us/s", "IPC 0", 0, false)};
  Figure(o, "idle: a connected server and client that exchange nothing", rows, {0, 1, 2},
         [&](const std::string& peer, std::vector<double>* v) {
    RunSpec spec;
    spec.peer = peer;
    spec.client = ClientParams(o, "idle", 64);
    RunResult r = Run(spec);
    if (r.ok && r.done.size() == 1) (*v)[0] = (Field(r.done[0], "cpu") + r.server_cpu_ns) / o.secs / 1e3;
  });
}

void BurstFigure(const Options& o) {
  bool first = true;
  for (int n : o.burst) {
    std::string label = "N=" + std::to_string(n);
    std::vector<Row> rows = {MakeRow(label + " connected", "", "N of N", n),
                             MakeRow(label + " p50", "us", ""),
                             MakeRow(label + " p99", "us", "ZeroMQ <= 2.0")};
    Figure(o, first ? "burst connects: N clients released at once, to the first reply" : "", rows, {0, 1},
           [&](const std::string& peer, std::vector<double>* v) {
             RunSpec spec;
             spec.peer = peer;
             spec.server_mode = peer == "zmq" ? "router" : "echo";
             spec.client = ClientParams(o, "burst", 64);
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

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      o->smoke = true;
      o->rounds = 1;
      o->secs = 0.02;
      o->warm = 0.01;
      o->clients = {1, 8};
      o->burst = {8};
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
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
    } else if ((key == "--clients" || key == "--burst") && ParseList(value, &list)) {
      std::vector<int>& target = key == "--clients" ? o->clients : o->burst;
      target.assign(list.begin(), list.end());
      if (std::count(target.begin(), target.end(), 0)) return false;
    } else if (key == "--only" && !value.empty()) {
      std::istringstream in(value);
      std::string word;
      while (std::getline(in, word, ',')) o->only.insert(word);
    } else {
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
                 "[--secs=S] [--clients=N,...] [--burst=N,...]\n"
                 "figures: rtt pinned oneway cpu idle clients burst; sizes %zu to %zu bytes\n",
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

  std::vector<std::string> labels, targets;
  std::vector<int> ones;
  for (size_t size : o.sizes) {
    labels.push_back(SizeText(size));
    ones.push_back(1);
    targets.push_back(size == 64 ? "ZeroMQ <= 0.5" : size == 1048576 ? "ZeroMQ <= 1.0" : "");
    targets.push_back(size == 64 ? "ZeroMQ <= 1.0" : "");
  }
  if (o.Wants("rtt") && !g_stop)
    RoundTripFigure(o, "round trip, one client", labels, o.sizes, ones, targets);
  if (o.Wants("pinned") && !o.pin && !g_stop) {
    int two = PinToTwoCpus();
    RoundTripFigure(o, "round trip, both processes on " + std::to_string(two) + " CPUs", {"64 B"}, {64}, {1},
                    {"ZeroMQ <= 1.5", ""});
    Unpin();
  }
  if (o.Wants("oneway") && !g_stop) OneWayFigure(o);
  if (o.Wants("cpu") && !g_stop) CpuFigure(o);
  if (o.Wants("idle") && !g_stop) IdleFigure(o);
  if (o.Wants("clients") && !g_stop) {
    std::vector<std::string> n_labels, n_targets;
    std::vector<size_t> n_sizes;
    for (int n : o.clients) {
      n_labels.push_back("N=" + std::to_string(n));
      n_sizes.push_back(64);
      n_targets.push_back(n == 8 ? "ZeroMQ <= 1.0" : "");
      n_targets.push_back(n == 8 ? "ZeroMQ <= 1.0" : "");
    }
    RoundTripFigure(o, "N clients pinging one server (64 B)", n_labels, n_sizes, o.clients, n_targets);
  }
  if (o.Wants("burst") && !g_stop) BurstFigure(o);

  nftw(dir.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  std::printf("took %.1f s%s\n", Seconds(Clock::now() - started), g_stop ? " (stopped)" : "");
  if (!g_errors.empty()) {
    std::printf("%zu fault%s:\n", g_errors.size(), g_errors.size() == 1 ? "" : "s");
    for (const std::string& e : g_errors) std::printf("  %s\n", e.c_str());
    return 1;
  }
  return g_stop ? 1 : 0;
}
