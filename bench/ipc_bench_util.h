#ifndef BENCH_IPC_BENCH_UTIL_H_
#define BENCH_IPC_BENCH_UTIL_H_

// Pieces that the IPC benchmark's driver and its peer processes share: the
// parameters a peer process is started with, the payload every message
// carries, line-based talk over pipes, CPU time (of the process, or of a
// library's own threads), and the raw socket framing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ipc_bench {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d);
double Micros(Clock::duration d);

// CPU time of the whole calling process (every thread, live or ended), in ns.
int64_t ProcessCpuNs();

// CPU time, in ns, of the live threads of the calling process that the
// library of |peer| runs itself: the IPC module's "MainThread", "IOThread" and
// "EventThread", ZeroMQ's "ZMQbg/..." threads. -1 when there is none (a raw
// socket has no threads of its own). Read from /proc/self/task/*/schedstat.
int64_t LibraryThreadsCpuNs(const std::string& peer);

// The folder that holds every socket file of the run (ORVANE_RUNTIME_DIR).
std::string RuntimeDir();
std::string RawSocketPath(const std::string& name);
std::string ZmqEndpoint(const std::string& name, const char* suffix);

// What a peer process is started with: a role and key=value pairs.
struct Params {
  std::string role;   // server, rtt, rate, oneway, burst, idle
  std::string peer;   // ipc, zmq, raw
  std::string mode;   // a server's: echo, sink, router
  std::string name;   // server name (IPC) or socket base name (raw, ZeroMQ)
  std::string samples;  // file that receives a client's round-trip samples
  size_t size = 64;
  double secs = 1;    // length of the measured window
  double warm = 0.1;  // warm-up before it
  double rate = 0;    // pings per second, 0 for back to back
  // An IPC client's back-to-back round trips: "callback" pings from its
  // listener callback, "thread" from an application thread that waits for
  // each reply (as the ZeroMQ and raw clients always do).
  std::string wait = "callback";

  std::vector<std::string> ToArgs() const;
  static Params FromArgs(int argc, char** argv, int first);
};

// Payload: the first 8 bytes carry a sequence number, the rest a fixed
// pattern that every receiver checks byte for byte.
const size_t kMinPayload = 16;
const size_t kMaxPayload = 64u << 20;
const uint64_t kFinalSeq = ~0ull;  // ends a one-way stream

class Payload {
 public:
  explicit Payload(size_t size);
  uint8_t* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  void SetSeq(uint64_t seq);
  // True when |data| has this payload's size and pattern; stores its sequence
  // number in |seq|.
  bool Check(const void* data, size_t size, uint64_t* seq) const;

 private:
  std::vector<uint8_t> bytes_;
};

// What a one-way receiver reports: messages taken, bad ones among them, and
// whether the stream's final message has arrived.
struct Ack {
  uint64_t received = 0;
  uint64_t bad = 0;
  uint64_t final = 0;
};

// Messages an IPC one-way sender keeps in flight at most, and how often its
// receiver acknowledges: the module has no flow control of its own, so a
// sender that is faster than its receiver would queue without bound.
size_t OneWayWindow(size_t size);
size_t OneWayAckEvery(size_t size);

// Lines over pipes. Every wait takes a deadline.
bool WriteAll(int fd, const void* data, size_t size);
bool WriteLine(int fd, const std::string& line);

class LineReader {
 public:
  explicit LineReader(int fd = -1) : fd_(fd) {}
  int fd() const { return fd_; }
  void set_fd(int fd) { fd_ = fd; }
  // 1: a line (without its newline) in |line|; 0: end of input; -1: deadline
  // passed or read error.
  int Next(std::string* line, Clock::time_point deadline);
  // Reads what is ready without waiting; false at end of input or error.
  bool Fill();
  // A complete line already read, if any.
  bool Take(std::string* line);

 private:
  int fd_;
  std::string buf_;
};

// key=value words of a line ("done rts=12 cpu=800") as a map.
std::map<std::string, std::string> Fields(const std::string& line);
double Field(const std::map<std::string, std::string>& f, const char* key, double missing = -1);

// Raw socket framing: a 4-byte length, then the payload. The sender writes
// both with one writev; the receiver reads into a large buffer and parses
// the frames out of it in place.
bool WriteFrame(int fd, const void* data, size_t size);

class FrameReader {
 public:
  explicit FrameReader(size_t max_frame);
  // 1: the next frame in |data|/|size| (valid until the next call); 0: the
  // peer closed; -1: error or a frame longer than the maximum.
  int Next(int fd, const uint8_t** data, size_t* size);

 private:
  size_t max_frame_;
  std::vector<uint8_t> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Sorted samples: the value at quantile |q|.
double Quantile(const std::vector<float>& sorted, double q);

}  // namespace ipc_bench

#endif  // BENCH_IPC_BENCH_UTIL_H_
