// Download throughput of IHttpFile against the curl program, both fetching
// the same file from a local HTTP server started here. Best of three runs.
//   bench_http [size in MiB, default 256]
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QmBase/HttpFile.h"

// Passed to posix_spawnp in RunCurl so that curl runs with this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// One Waiter serves one download: m_done is never reset, and the predicate in Wait also returns at
// once when OnComplete ran before Wait was called.
class Waiter final : public IHttpFileCallback {
 public:
  void OnComplete(int code) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_code = code;
    m_done = true;
    m_cv.notify_all();
  }
  void OnProgress(const HttpFileProgress*) override {}
  int Wait() {
    std::unique_lock<std::mutex> l(m_lock);
    m_cv.wait(l, [&] { return m_done; });
    return m_code;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_done = false;
  int m_code = 0;
};

// Writes |size| bytes as copies of one 1 MiB patterned block; the last write is short when |size|
// is not a whole number of MiB. False when opening, any write or closing fails; the close is
// checked too, so a failed flush of buffered data counts.
bool MakeFile(const std::string& path, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
  size_t left = size;
  bool ok = true;
  while (ok && left > 0) {
    size_t n = std::min(left, block.size());
    ok = std::fwrite(block.data(), 1, n, f) == n;
    left -= n;
  }
  return std::fclose(f) == 0 && ok;
}

// -1 when stat fails, for example when no output was written, which never equals the expected
// size.
long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Returns the seconds from Start to OnComplete, so creating the download is not timed; -1 when
// creating or starting fails or the completion code is non-zero. |f| is freed before |w| goes out
// of scope.
double RunService(const std::string& url, const std::string& out) {
  Waiter w;
  IHttpFile* f = CreateHttpFile(url.c_str(), out.c_str(), &w);
  if (f == nullptr) return -1;
  const auto t0 = Clock::now();
  if (!f->Start(0)) {
    FreeHttpFile(f);
    return -1;
  }
  const int code = w.Wait();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  FreeHttpFile(f);
  return code == 0 ? s : -1;
}

// Times the spawn and the whole curl process, start-up included; -f makes an HTTP error a non-zero
// exit, which gives -1.
double RunCurl(const std::string& url, const std::string& out) {
  std::vector<std::string> args = {"curl", "-s", "-f", "-o", out, url};
  std::vector<char*> argv;
  // The strings in |args| must outlive the spawn, since |argv| points into them.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 256;
  if (mib <= 0) {
    std::fprintf(stderr, "usage: bench_http [size in MiB]\n");
    return 2;
  }
  // For example, the default 256 MiB gives 256 << 20 = 268435456 bytes.
  const size_t size = static_cast<size_t>(mib) << 20;
  const char* tmp = std::getenv("TMPDIR");
  // The process id in the folder name keeps concurrent runs apart.
  const std::string dir = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                          "/bench_http_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string src = dir + "/source.bin";
  if (!MakeFile(src, size)) {
    std::fprintf(stderr, "cannot write %s\n", src.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }
  int fd = open(src.c_str(), O_RDONLY);
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  const char* data = static_cast<const char*>(map);

  httplib::Server server;
  server.Get("/source.bin", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/octet-stream",
                             [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               // Each call sends at most 1 MiB starting at |offset| of the mapped
                               // source file.
                               return sink.write(data + offset, std::min<size_t>(length, 1 << 20));
                             });
  });
  // Binds a free port on loopback; the loop below waits until the listener thread is serving
  // before any download starts.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serverThread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/source.bin";
  const std::string out = dir + "/out.bin";

  double bestService = 1e30, bestCurl = 1e30;
  bool ok = true;
  // A failed run returns -1, which the min below would take as best, but it also clears |ok|,
  // which ends the rounds and suppresses the figures.
  for (int round = 0; round < 3 && ok; ++round) {
    double s = RunService(url, out);
    ok = s > 0 && FileSize(out) == static_cast<long long>(size);
    bestService = std::min(bestService, s);
    // Each fetcher writes a fresh file, so FileSize checks that fetcher's own output.
    std::filesystem::remove(out);
    double c = RunCurl(url, out);
    ok = ok && c > 0 && FileSize(out) == static_cast<long long>(size);
    bestCurl = std::min(bestCurl, c);
    std::filesystem::remove(out);
  }
  StopHttpFileService(true);
  server.stop();
  serverThread.join();
  munmap(map, size);
  close(fd);
  std::filesystem::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "a download failed\n");
    return 1;
  }
  // For example, 256 MiB in 0.5 s is 512 MiB/s; a ratio above 1 means IHttpFile was faster than
  // curl.
  const double mbService = mib / bestService, mbCurl = mib / bestCurl;
  std::printf("file size            %ld MiB\n", mib);
  std::printf("IHttpFile (best of 3) %.1f MiB/s\n", mbService);
  std::printf("curl -o   (best of 3) %.1f MiB/s\n", mbCurl);
  std::printf("ratio IHttpFile/curl  %.2f\n", mbService / mbCurl);
  return 0;
}
