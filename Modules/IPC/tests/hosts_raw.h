#ifndef HOSTS_RAW_H_
#define HOSTS_RAW_H_

// Frames and sockets written by hand, without the module, for the tests that
// check what the module puts on the wire and how it treats odd peers.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sanitizer.h"

namespace hosts_raw {

const int32_t kRoutingControl = 0x7FFFFFFF;
const uint32_t kReplyType = 0xFFFFFFF0u;

// The pipe name of a channel id, derived by hand.
inline std::string PipeName(const std::string& channel_id) {
  std::string part = channel_id;
  size_t slash = channel_id.find('\\');
  if (slash != std::string::npos) part = channel_id.substr(0, slash == 0 ? 0 : slash - 1);
  return "\\\\.\\pipe\\chrome." + part;
}

// The socket file of a channel id in the runtime folder (ORVANE_RUNTIME_DIR,
// which the test main sets): "pipe.chrome." + the channel part, "%" and "/"
// encoded.
inline socklen_t MakeAddress(const std::string& channel_id, sockaddr_un* addr) {
  const char* folder = std::getenv("ORVANE_RUNTIME_DIR");
  std::string file = PipeName(channel_id).substr(9);  // after "\\.\pipe\"
  std::string encoded;
  for (char c : file) encoded += c == '%' ? "%25" : c == '/' ? "%2F" : std::string(1, c);
  std::string path = std::string(folder ? folder : "") + "/pipe." + encoded;
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.data(), std::min(path.size(), sizeof(addr->sun_path) - 1));
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

inline void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline uint32_t GetU32(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}

// Payload fields start at multiples of 4; no padding after the last one.
class Payload {
 public:
  Payload& Int(int32_t v) {
    Align();
    PutU32(&bytes_, static_cast<uint32_t>(v));
    return *this;
  }
  Payload& Bytes(const std::string& b) {
    Int(static_cast<int32_t>(b.size()));
    bytes_ += b;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  void Align() {
    while (bytes_.size() % 4) bytes_.push_back('\0');
  }
  std::string bytes_;
};

inline std::string Frame(int32_t routing, uint32_t type, uint32_t flags, const std::string& payload) {
  std::string out;
  PutU32(&out, static_cast<uint32_t>(payload.size()));
  PutU32(&out, static_cast<uint32_t>(routing));
  PutU32(&out, type);
  PutU32(&out, flags);
  return out + payload;
}

inline std::string Hello(int32_t pid) { return Frame(-2, 0xFFFF, 0x02, Payload().Int(pid).bytes()); }
inline std::string Hello(int32_t pid, int32_t secret) {
  return Frame(-2, 0xFFFF, 0x02, Payload().Int(pid).Int(secret).bytes());
}
inline std::string SyncRequest(uint32_t type, int32_t message_id) {
  return Frame(kRoutingControl, type, 0x26, Payload().Int(message_id).bytes());
}
inline std::string Routing(int32_t id, const std::string& data) {
  return Frame(kRoutingControl, 35, 0x02, Payload().Int(id).Bytes(data).Int(0).Int(-1).bytes());
}

struct RawFrame {
  int32_t routing = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
  std::string payload;
  std::string wire;  // header and payload as received
};

// One connected stream socket with frame reading.
class Conn {
 public:
  explicit Conn(int fd = -1) : fd_(fd) {}
  ~Conn() { Close(); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool Connect(const std::string& channel_id) {
    Close();
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    socklen_t len = MakeAddress(channel_id, &addr);
    return connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool Write(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The next whole frame; false on end of stream or after |timeout_ms|.
  bool Read(RawFrame* frame, int timeout_ms = testsupport::ScaledMs(10000)) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (buf_.size() >= 16) {
        size_t size = 16 + GetU32(buf_, 0);
        if (buf_.size() >= size) {
          frame->wire = buf_.substr(0, size);
          frame->routing = static_cast<int32_t>(GetU32(buf_, 4));
          frame->type = GetU32(buf_, 8);
          frame->flags = GetU32(buf_, 12);
          frame->payload = buf_.substr(16, size - 16);
          buf_.erase(0, size);
          return true;
        }
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      pollfd p = {fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      char tmp[65536];
      ssize_t n = recv(fd_, tmp, sizeof(tmp), 0);
      if (n <= 0) return false;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string buf_;
};

// Does on the main channel of |name| what a client does there (hello, id
// query, service request) and returns the worker's full name; "" when none
// was given. The main channel may be busy with another client: it retries
// for a while.
inline std::string RequestWorker(const std::string& name, int32_t pid) {
  for (int i = 0; i < 200; ++i) {
    Conn main;
    if (main.Connect(name) &&
        main.Write(Hello(pid) + SyncRequest(29, 2 * i) + SyncRequest(24, 2 * i + 1))) {
      RawFrame f;
      while (main.Read(&f, 3000)) {
        if (f.type == kReplyType && f.payload.size() >= 8 &&
            GetU32(f.payload, 0) == static_cast<uint32_t>(2 * i + 1)) {
          return f.payload.substr(8);
        }
      }
    }
    usleep(20 * 1000);
  }
  return std::string();
}

// Opens the pipe of a worker named by RequestWorker and says hello with the
// secret of the name.
inline bool OpenWorker(Conn* conn, const std::string& worker, int32_t pid) {
  size_t slash = worker.find('\\');
  if (slash == std::string::npos || !conn->Connect(worker)) return false;
  return conn->Write(Hello(pid, std::stoi(worker.substr(slash + 1))));
}

// A listening socket on a channel name whose every accepted peer is handed
// to |serve| on a thread of its own; it counts the connections.
class Server {
 public:
  Server(const std::string& name, std::function<void(Conn&)> serve) : name_(name), serve_(serve) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    socklen_t len = MakeAddress(name, &addr);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 8) == 0;
    thread_ = std::thread([this] { Loop(); });
  }
  ~Server() {
    stop_ = true;
    thread_.join();
    for (std::thread& t : peers_) t.join();
    close(fd_);
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  int accepted() const { return accepted_.load(); }

 private:
  void Loop() {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      ++accepted_;
      peers_.emplace_back([this, peer] {
        Conn conn(peer);
        serve_(conn);
      });
    }
  }

  const std::string name_;
  std::function<void(Conn&)> serve_;
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> peers_;
};

}  // namespace hosts_raw

#endif  // HOSTS_RAW_H_
