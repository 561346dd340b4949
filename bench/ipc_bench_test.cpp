// The IPC benchmark's own rules, on the real program: a bad argument is
// refused with its name, a variant's variables reach the IPC peers and no
// others, and no process it starts (busy processes, peers) outlives it, even
// when it is killed.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sanitizer.h"
#include "temp_folder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Only ends a stuck test.
const auto kDeadline = std::chrono::milliseconds(testsupport::ScaledMs(120000));

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

// The folder that a run's own temporary folders go into. bench_ipc makes its
// runtime folder below its TMPDIR and takes one of at most 56 bytes, room
// for its socket names: "/bench-ipc-XXXXXX" below a TMPDIR of at most 39.
// Below the test run's TMPDIR when that leaves room (then the run's clean-up
// removes what a killed test left); else right below /tmp, named after the
// test run (PORTAL_TEST_RUN, set by scripts/test.sh, which removes
// /tmp/<run>.* when the run ends).
std::string BenchFolderTemplate() {
  const size_t kMostTmpdir = 39;
  const std::string below_tmpdir = testsupport::TempBase() + "/bench.XXXXXX";
  if (below_tmpdir.size() <= kMostTmpdir) return below_tmpdir;
  const char* run = std::getenv("PORTAL_TEST_RUN");
  const std::string below_tmp = std::string("/tmp/") + (run && *run ? run : "bench-ipc-test") + ".bench.XXXXXX";
  return below_tmp.size() <= kMostTmpdir ? below_tmp : "/tmp/bench-ipc-test.XXXXXX";
}

// One run of bench_ipc with |args|; stdout and stderr together in |output|.
// Its temporary folders go into a folder of its own (BenchFolderTemplate),
// removed with whatever a killed run left in it.
class Bench {
 public:
  explicit Bench(const std::vector<std::string>& args) : tmp_(BenchFolderTemplate()) {
    if (!mkdtemp(&tmp_[0])) std::abort();
    std::vector<std::string> words = {BENCH_IPC_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env = {"TMPDIR=" + tmp_};
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).compare(0, 7, "TMPDIR=") != 0) env.push_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (posix_spawn(&pid_, BENCH_IPC_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    from_ = out[0];
  }
  ~Bench() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(from_);
    nftw(tmp_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  pid_t pid() const { return pid_; }

  // Reads its output to the end and reaps it: its exit status, or -1 when it
  // did not end in time or ended by a signal.
  int Finish() {
    const auto deadline = Clock::now() + kDeadline;
    char buf[4096];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p = {from_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return -1;
      ssize_t n = read(from_, buf, sizeof(buf));
      if (n <= 0) break;
      output.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string output;

 private:
  std::string tmp_;
  pid_t pid_ = -1;
  int from_ = -1;
};

std::string StatOf(pid_t pid) {
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  return stat;
}

// A process that has ended, reaped or not.
bool Gone(pid_t pid) {
  std::string stat = StatOf(pid);
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren, 4, ") Z ") == 0;
}

// The live children of |parent|, and among them those that are not peers
// (the busy processes, forked without an exec of their own).
void ChildrenOf(pid_t parent, std::set<pid_t>* all, std::set<pid_t>* busy) {
  DIR* proc = opendir("/proc");
  ASSERT_NE(proc, nullptr);
  while (dirent* e = readdir(proc)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::string stat = StatOf(pid);
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || Gone(pid)) continue;
    std::istringstream rest(stat.substr(paren + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    all->insert(pid);
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (text.find("--peer") == std::string::npos) busy->insert(pid);
  }
  closedir(proc);
}

TEST(IpcBenchTest, RefusesABadArgumentByName) {
  const char* const bad[] = {
      "--variant=nocolon",                      // no NAME:
      "--variant=:ORVANE_IPC_SPIN=0",           // empty name
      "--variant=spin0:1SPIN=0",                // not a variable's name
      "--variant=spin0:",                       // no assignment
      "--variant=a name:ORVANE_IPC_SPIN=0",     // a name the table cannot show
      "--busy=0",                               // no busy processes
      "--frobnicate",
  };
  for (const char* arg : bad) {
    Bench bench({"--smoke", arg});
    EXPECT_EQ(bench.Finish(), 2) << arg;
    EXPECT_NE(bench.output.find(arg), std::string::npos) << arg << ": " << bench.output;
  }
  Bench twice({"--smoke", "--variant=a:X=1", "--variant=a:X=2"});
  EXPECT_EQ(twice.Finish(), 2);
  EXPECT_NE(twice.output.find("a second variant named a"), std::string::npos) << twice.output;
}

// A runtime folder that cannot exist makes a connect fail, which the table
// notes for the processes that had it.
TEST(IpcBenchTest, AVariantsVariablesReachOnlyItsIpcPeers) {
  Bench bench({"--smoke", "--only=rtt", "--sizes=64", "--variant=lost:ORVANE_RUNTIME_DIR=/proc/nonexistent"});
  ASSERT_EQ(bench.Finish(), 0) << bench.output;
  EXPECT_NE(bench.output.find("note: ipc[lost]: 1 of 1 clients could not connect"), std::string::npos)
      << bench.output;
  std::istringstream lines(bench.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("note:") == std::string::npos) continue;
    EXPECT_NE(line.find("ipc[lost]"), std::string::npos) << line;
  }
}

TEST(IpcBenchTest, BusyProcessesAndPeersEndWhenTheBenchmarkIsKilled) {
  Bench bench({"--only=busy2", "--busy=2", "--rounds=1000"});
  std::set<pid_t> all, busy;
  const auto deadline = Clock::now() + kDeadline;
  // Both busy processes and the figure's first peer. A peer that is forked
  // but has not yet run its own program looks like a busy process for a
  // moment: the count is taken once it has.
  while ((busy.size() != 2 || all.size() == busy.size()) && Clock::now() < deadline) {
    all.clear();
    busy.clear();
    ChildrenOf(bench.pid(), &all, &busy);
    usleep(10000);
  }
  ASSERT_EQ(busy.size(), 2u);
  ASSERT_GT(all.size(), busy.size());
  ASSERT_EQ(kill(bench.pid(), SIGKILL), 0);
  for (pid_t pid : all) {
    while (!Gone(pid) && Clock::now() < deadline) usleep(10000);
    EXPECT_TRUE(Gone(pid)) << pid << (busy.count(pid) ? " (busy process)" : " (peer)");
  }
  for (pid_t pid : all) {
    if (!Gone(pid)) kill(pid, SIGKILL);  // what a failure left
  }
}

}  // namespace
