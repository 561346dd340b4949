#ifndef HOSTS_TEST_UTIL_H_
#define HOSTS_TEST_UTIL_H_

// Shared pieces of the host tests: a peer process driven over its stdin and
// stdout, and a recorder of what this process's callbacks receive.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "IPC.h"
#include "poll_until.h"
#include "sanitizer.h"

extern char** environ;

namespace hosts_test {

using testsupport::kSanitized;

// Ends a wait for an event that never comes; only a stuck test gets there.
const int kEventWaitMs = testsupport::ScaledMs(15000);

using testsupport::PollUntil;

// A name no other test process uses.
inline std::string UniqueName(const std::string& tag) {
  std::ostringstream out;
  out << "hosts-" << tag << "-" << getpid() << "-" << std::rand();
  return out.str();
}

// One hosts_peer process. Every line it prints is kept; the destructor closes
// its stdin, waits a little for it to end, then kills and reaps it.
class Peer {
 public:
  // With |max_fds| > 0, the peer may hold no more descriptors than that.
  explicit Peer(int max_fds = 0) {
    // Close-on-exec, so that later peers do not hold this one's stdin open.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(HOSTS_PEER_PATH), nullptr};
    if (posix_spawn(&pid_, HOSTS_PEER_PATH, &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (max_fds > 0) {
      rlimit limit = {static_cast<rlim_t>(max_fds), static_cast<rlim_t>(max_fds)};
      if (prlimit(pid_, RLIMIT_NOFILE, &limit, nullptr) != 0) std::abort();
    }
    std::string first = WaitLine("pid ");
    peer_pid_ = first.empty() ? -1 : std::atoi(first.c_str() + 4);
  }

  ~Peer() {
    if (to_ >= 0) close(to_);
    if (!WaitExit(testsupport::ScaledMs(3000))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(from_);
  }

  pid_t pid() const { return pid_; }

  // Sends one command line. A peer that has gone takes nothing: the write
  // fails with EPIPE, and the SIGPIPE it raises is taken back here rather
  // than ending the test.
  void Command(const std::string& line) {
    std::string text = line + "\n";
    sigset_t pipe_only, old_mask, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n;
    do {
      n = write(to_, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EPIPE && !was_pending) {
      const timespec now = {0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }

  // The next unread line starting with |prefix| (earlier unread lines that do
  // not match stay unread); "" when none came within |timeout_ms|.
  std::string WaitLine(const std::string& prefix, int timeout_ms = kEventWaitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      for (size_t i = 0; i < lines_.size(); ++i) {
        if (!used_[i] && lines_[i].compare(0, prefix.size(), prefix) == 0) {
          used_[i] = true;
          return lines_[i];
        }
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0 || !ReadSome(left)) return std::string();
    }
  }

  // Every line starting with |prefix| that arrives within |ms|.
  std::vector<std::string> CollectLines(const std::string& prefix, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0 || !ReadSome(left)) break;
    }
    std::vector<std::string> found;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (!used_[i] && lines_[i].compare(0, prefix.size(), prefix) == 0) {
        used_[i] = true;
        found.push_back(lines_[i]);
      }
    }
    return found;
  }

  // Connects a host and returns its communication id, or -1.
  int Connect(const std::string& mode, const std::string& name) {
    Command(mode + " " + name);
    std::string line = WaitLine("host ");
    int idx = -1, id = 0;
    std::sscanf(line.c_str(), "host %d %d", &idx, &id);
    return idx < 0 ? -1 : id;
  }

  // Ends the peer at once, as a crash would.
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

  // Waits for the peer to end by itself; true when it did.
  bool WaitExit(int timeout_ms, int* status = nullptr) {
    if (reaped_) return true;
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        reaped_ = true;
        if (status) *status = st;
        return true;
      }
      usleep(10000);
    }
    return false;
  }

  int peer_pid() const { return peer_pid_; }

  // The descriptors the peer holds now.
  int OpenFds() const {
    DIR* dir = opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str());
    if (!dir) return -1;
    int n = 0;
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
  }

 private:
  bool ReadSome(int timeout_ms) {
    pollfd p = {from_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(from_, buf, sizeof(buf));
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    size_t pos;
    while ((pos = pending_.find('\n')) != std::string::npos) {
      lines_.push_back(pending_.substr(0, pos));
      used_.push_back(false);
      pending_.erase(0, pos + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int peer_pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool reaped_ = false;
  std::string pending_;
  std::vector<std::string> lines_;
  std::vector<bool> used_;
};

// What this process's listener and status callbacks received.
struct Event {
  bool is_status;
  intptr_t tag;  // the user data of the registration
  int from;      // sender id, or the channel id of a status report
  int status;
  int pid;
  void* host;
  std::string data;
  bool null_data;
};

class Recorder {
 public:
  static Recorder& Get() {
    static Recorder* recorder = new Recorder;
    return *recorder;
  }

  static bool OnMessage(void* user_data, int from, void* data, unsigned size) {
    Event e{false, reinterpret_cast<intptr_t>(user_data), from, 0, 0, nullptr,
            std::string(data ? static_cast<const char*>(data) : "", data ? size : 0), data == nullptr};
    Get().Add(e);
    return true;
  }
  static void OnStatus(void* user_data, void* host, Status status, int channel, int pid) {
    Event e{true, reinterpret_cast<intptr_t>(user_data), channel, status, pid, host, "", true};
    Get().Add(e);
  }

  void Add(const Event& e) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(e);
    cond_.notify_all();
  }

  // Waits until |count| events match |pred|; returns the matching ones.
  std::vector<Event> WaitFor(const std::function<bool(const Event&)>& pred, size_t count,
                             int timeout_ms = kEventWaitMs) {
    std::unique_lock<std::mutex> hold(lock_);
    std::vector<Event> found;
    cond_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] {
      found.clear();
      for (const Event& e : events_)
        if (pred(e)) found.push_back(e);
      return found.size() >= count;
    });
    return found;
  }

  std::vector<Event> Snapshot() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }

  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    events_.clear();
  }

 private:
  std::mutex lock_;
  std::condition_variable cond_;
  std::vector<Event> events_;
};

inline bool IsMsg(const Event& e) { return !e.is_status; }
inline bool IsStatus(const Event& e) { return e.is_status; }

}  // namespace hosts_test

#endif  // HOSTS_TEST_UTIL_H_
