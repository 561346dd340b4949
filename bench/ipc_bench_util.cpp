/*
 * Implements the helpers that the benchmark's driver and its peer processes share: timing and CPU
 * accounting from getrusage and /proc, socket paths under the runtime folder, the key=value round
 * trip of Params, the patterned payload, and blocking pipe and socket reads and writes. LineReader
 * and FrameReader each keep bytes read but not yet handed out, so one fd must be read through a
 * single reader. The pointer FrameReader returns points into its own buffer and is valid only
 * until its next call.
 */
#include "ipc_bench_util.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ipc_bench {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

int64_t ProcessCpuNs() {
  rusage u;
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
  // Converts user plus system time to ns, e.g. 1 s and 500 us gives 1000500000.
  auto ns = [](const timeval& t) { return int64_t(t.tv_sec) * 1000000000 + int64_t(t.tv_usec) * 1000; };
  return ns(u.ru_utime) + ns(u.ru_stime);
}

int64_t LibraryThreadsCpuNs(const std::string& peer) {
  auto ours = [&](const std::string& comm) {
    // IPC threads match by exact name, ZeroMQ threads by prefix; any other peer, such as raw,
    // matches none, so the result stays -1.
    if (peer == "ipc") return comm == "MainThread" || comm == "IOThread" || comm == "EventThread";
    return peer == "zmq" && comm.compare(0, 5, "ZMQbg") == 0;
  };
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  // Starting at -1 keeps "no matching thread" apart from 0 ns; the first readable schedstat lifts
  // the total to 0 before adding its first field.
  int64_t total = -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::string comm;
    int64_t ns = 0;
    if (!std::getline(std::ifstream(task + "/comm"), comm) || !ours(comm)) continue;
    if (std::ifstream(task + "/schedstat") >> ns) total = std::max<int64_t>(total, 0) + ns;
  }
  closedir(dir);
  return total;
}

std::string RuntimeDir() {
  const char* dir = std::getenv("ORVANE_RUNTIME_DIR");
  // When the variable is unset the paths built below start at the root, e.g. "/raw.name".
  return dir ? dir : "";
}
std::string RawSocketPath(const std::string& name) { return RuntimeDir() + "/raw." + name; }
std::string ZmqEndpoint(const std::string& name, const char* suffix) {
  return "ipc://" + RuntimeDir() + "/zmq." + name + suffix;
}

std::vector<std::string> Params::ToArgs() const {
  std::ostringstream size_text, secs_text, warm_text, rate_text;
  size_text << size;
  secs_text << secs;
  warm_text << warm;
  rate_text << rate;
  return {"role=" + role, "peer=" + peer, "mode=" + mode, "name=" + name, "samples=" + samples,
          "size=" + size_text.str(), "secs=" + secs_text.str(), "warm=" + warm_text.str(),
          "rate=" + rate_text.str(), "wait=" + wait};
}

Params Params::FromArgs(int argc, char** argv, int first) {
  std::map<std::string, std::string> f;
  for (int i = first; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    // Words without '=' are ignored, a repeated key keeps its last value, and a value may itself
    // contain '='.
    if (eq) f[std::string(argv[i], size_t(eq - argv[i]))] = eq + 1;
  }
  Params p;
  // A missing key reads as an empty string, so a missing number becomes 0 rather than the struct's
  // default.
  p.role = f["role"];
  p.peer = f["peer"];
  p.mode = f["mode"];
  p.name = f["name"];
  p.samples = f["samples"];
  p.size = std::strtoul(f["size"].c_str(), nullptr, 10);
  p.secs = std::atof(f["secs"].c_str());
  p.warm = std::atof(f["warm"].c_str());
  p.rate = std::atof(f["rate"].c_str());
  p.wait = f["wait"];
  return p;
}

namespace {
// The pattern depends only on the byte's index, so any two payloads of one size carry the same
// bytes after the sequence number.
uint8_t PatternByte(size_t i) { return static_cast<uint8_t>(i * 131 + 71); }
}  // namespace

// Sizes below kMinPayload are raised, e.g. Payload(4) holds 16 bytes: the 8-byte sequence number
// plus a pattern to check.
Payload::Payload(size_t size) : bytes_(std::max(size, kMinPayload)) {
  for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = PatternByte(i);
  SetSeq(0);
}

void Payload::SetSeq(uint64_t seq) { std::memcpy(bytes_.data(), &seq, sizeof(seq)); }

bool Payload::Check(const void* data, size_t size, uint64_t* seq) const {
  // The size must match exactly; the sequence number is stored even when the pattern then differs.
  if (size != bytes_.size() || !data) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  std::memcpy(seq, p, sizeof(*seq));
  return std::memcmp(p + 8, bytes_.data() + 8, size - 8) == 0;
}

size_t OneWayWindow(size_t size) {
  // 16 MiB divided by the size, kept within 8..8192: 64 bytes gives 8192 (ack every 2048), 1 MiB
  // gives 16 (every 4), 64 MiB gives 8 (every 2).
  return std::min<size_t>(8192, std::max<size_t>(8, (16u << 20) / std::max<size_t>(size, 1)));
}
size_t OneWayAckEvery(size_t size) { return OneWayWindow(size) / 4; }

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteLine(int fd, const std::string& line) {
  std::string text = line + "\n";
  return WriteAll(fd, text.data(), text.size());
}

bool LineReader::Take(std::string* line) {
  size_t nl = buf_.find('\n');
  if (nl == std::string::npos) return false;
  line->assign(buf_, 0, nl);
  buf_.erase(0, nl + 1);
  return true;
}

bool LineReader::Fill() {
  char chunk[4096];
  ssize_t n = read(fd_, chunk, sizeof(chunk));
  // An interrupted or empty non-blocking read means the input is still open, not that it has
  // ended.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  buf_.append(chunk, static_cast<size_t>(n));
  return true;
}

int LineReader::Next(std::string* line, Clock::time_point deadline) {
  for (;;) {
    if (Take(line)) return 1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return -1;
    pollfd p = {fd_, POLLIN, 0};
    // One extra ms keeps poll from waking just before the deadline; the cap keeps the timeout
    // within an int.
    int r = poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 1 << 30)));
    if (r < 0) return -1;  // a stop signal, or an error
    // At end of input a buffered line is still returned, but only one that ends in a newline.
    if (r > 0 && !Fill()) return Take(line) ? 1 : 0;
  }
}

std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> f;
  std::istringstream in(line);
  std::string word;
  while (in >> word) {
    size_t eq = word.find('=');
    // Words without '=', such as "done", are skipped; a present but non-numeric value later reads
    // as 0 in Field.
    if (eq != std::string::npos) f[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return f;
}

double Field(const std::map<std::string, std::string>& f, const char* key, double missing) {
  auto it = f.find(key);
  return it == f.end() ? missing : std::atof(it->second.c_str());
}

bool WriteFrame(int fd, const void* data, size_t size) {
  uint32_t header = static_cast<uint32_t>(size);
  iovec iov[2] = {{&header, sizeof(header)}, {const_cast<void*>(data), size}};
  int count = 2;
  iovec* v = iov;
  while (count > 0) {
    ssize_t n = writev(fd, v, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    size_t done = static_cast<size_t>(n);
    // Drops the vectors written in full and advances into a partly written one, e.g. 2 bytes
    // written leaves the header's last 2 bytes and then the payload.
    while (count > 0 && done >= v->iov_len) {
      done -= v->iov_len;
      ++v;
      --count;
    }
    if (count > 0) {
      v->iov_base = static_cast<char*>(v->iov_base) + done;
      v->iov_len -= done;
    }
  }
  return true;
}

// Room for many frames, so that moving the unfinished tail of the buffer to
// its front (the only copy the reader makes) is rare.
FrameReader::FrameReader(size_t max_frame)
    : max_frame_(max_frame),
      buf_(std::max<size_t>(256u << 10, std::min<size_t>(16 * (max_frame + 4), 2 * max_frame + (32u << 20)))) {}

int FrameReader::Next(int fd, const uint8_t** data, size_t* size) {
  for (;;) {
    size_t have = end_ - begin_;
    size_t need = 4;
    if (have >= 4) {
      uint32_t len;
      std::memcpy(&len, &buf_[begin_], 4);
      // A header over the maximum fails before its body is awaited; because the buffer is always
      // at least max_frame + 4 bytes, any allowed frame fits once moved to the front.
      if (len > max_frame_) return -1;
      need = 4 + size_t(len);
      if (have >= need) {
        *data = &buf_[begin_ + 4];
        *size = len;
        begin_ += need;
        // An emptied buffer starts again at its front, so the next read gets all the room without
        // a move.
        if (begin_ == end_) begin_ = end_ = 0;
        return 1;
      }
    }
    if (buf_.size() - begin_ < need) {
      std::memmove(&buf_[0], &buf_[begin_], have);
      begin_ = 0;
      end_ = have;
    }
    // One read may bring several frames, which later calls parse without reading.
    ssize_t n = read(fd, &buf_[end_], buf_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return 0;
    if (n < 0) return -1;
    end_ += static_cast<size_t>(n);
  }
}

double Quantile(const std::vector<float>& sorted, double q) {
  if (sorted.empty()) return 0;
  // Takes index floor(q * n), clamped to the last: with 10 samples q = 0.5 gives index 5 and q =
  // 0.99 gives 9.
  size_t i = static_cast<size_t>(q * sorted.size());
  return sorted[std::min(i, sorted.size() - 1)];
}

}  // namespace ipc_bench
