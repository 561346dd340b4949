/*
 * Runs the local servers that the HTTP tests talk to. TestHttpServer serves an httplib server on a
 * loopback port the system picks, on its own thread, with routes for fixed text, recorded headers,
 * generated bodies of any size, redirects, chosen statuses and a slow stream. StallServer accepts
 * connections and never answers, holding them until it is destroyed. ClosedPort gives a port where
 * nothing listens, and TempDir, ReadFile and FileExists are file helpers. Each server's
 * constructor starts its thread and its destructor stops and joins it, so a server lasts for the
 * scope that declares it.
 */
#include "TestServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace httptest {

// Builds the same bytes the /file route sends, byte i being PatternByte(i), so a test can compare
// a download with it.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = PatternByte(i);
  return s;
}

TestHttpServer::TestHttpServer() {
  // 64 worker threads let many requests be served at once, such as twenty sent together or a held
  // /slow stream.
  m_server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  m_server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello body", "text/plain");
  });
  // Headers are stored under m_lock, replacing the previous request's, because handlers run on
  // pool threads while LastHeaders reads from the test thread.
  m_server.Get("/headers", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> g(m_lock);
    m_headers.clear();
    for (const auto& h : req.headers) m_headers.insert(h);
    res.set_content("ok", "text/plain");
  });
  m_server.Get(R"(/file/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const size_t size = std::stoull(req.matches[1]);
    // A zero size is answered with explicit empty content and Content-Length 0 instead of going
    // through a content provider.
    if (size == 0) {
      res.set_header("Content-Length", "0");
      return res.set_content("", "application/octet-stream");
    }
    res.set_content_provider(
        size, "application/octet-stream",
        [](size_t offset, size_t length, httplib::DataSink& sink) {
          // Chunks are at most 256 KiB and each byte comes from its absolute offset, so a call at
          // offset 262144 starts with PatternByte(262144) and the whole body is never held in
          // memory.
          std::string chunk(std::min<size_t>(length, 256 * 1024), '\0');
          for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = PatternByte(offset + i);
          return sink.write(chunk.data(), chunk.size());
        });
  });
  m_server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/hello");
  });
  m_server.Get(R"(/redirect-file/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect("/file/" + std::string(req.matches[1]));
  });
  m_server.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1/file");
  });
  m_server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("status body", "text/plain");
  });
  m_server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream",
        [this](size_t, httplib::DataSink& sink) {
          // Each call waits 20 ms and sends 4096 bytes, about 200 KB per second; the stream ends
          // only once the destructor sets m_stopping, and the release callback counts it in
          // m_slowLeft.
          if (m_stopping) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          std::string chunk(4096, 'x');
          return sink.write(chunk.data(), chunk.size());
        },
        [this](bool) { ++m_slowLeft; });
  });
  // The system chooses a free loopback port; listening then starts on the server thread.
  m_port = m_server.bind_to_any_port("127.0.0.1");
  m_thread = std::thread([this] { m_server.listen_after_bind(); });
  for (int i = 0; i < testsupport::ScaledMs(500) && !m_server.is_running(); ++i)  // 5 s, more when sanitized
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TestHttpServer::~TestHttpServer() {
  // m_stopping is set before stop so that any /slow provider returns false and its response ends.
  m_stopping = true;
  m_server.stop();
  m_thread.join();
}

std::string TestHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::multimap<std::string, std::string> TestHttpServer::LastHeaders() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_headers;
}

namespace {

// Binding port 0 lets the system pick a free port, read back with getsockname; on any failure the
// socket is closed and -1 returned.
int ListenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

StallServer::StallServer(std::string prefix) : m_prefix(std::move(prefix)) {
  m_listen = ListenLoopback(&m_port);
  // The pipe lets the destructor wake Run from its poll; when it cannot be made both ends are -1.
  if (pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
  m_thread = std::thread([this] { Run(); });
}

StallServer::~StallServer() {
  // One byte on the wake pipe ends Run's loop; the thread is joined before the descriptors are
  // closed, so Run never polls a closed one.
  if (m_wake[1] >= 0 && write(m_wake[1], "x", 1) < 0) {
  }
  m_thread.join();
  close(m_listen);
  close(m_wake[0]);
  close(m_wake[1]);
}

std::string StallServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void StallServer::Run() {
  std::vector<int> peers;
  for (;;) {
    pollfd p[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    // The loop ends on the wake byte, on a poll error, or after 30 s without a new connection.
    if (poll(p, 2, 30000) <= 0 || (p[1].revents & POLLIN)) break;
    int c = accept(m_listen, nullptr, nullptr);
    if (c < 0) continue;
    char buf[4096];
    pollfd r = {c, POLLIN, 0};
    // Reads up to 4096 bytes of the request, waiting at most 2 s, and never answers it.
    if (poll(&r, 1, 2000) > 0 && recv(c, buf, sizeof buf, 0) < 0) {
    }
    // An optional prefix is sent once; nothing follows it.
    if (!m_prefix.empty() && send(c, m_prefix.data(), m_prefix.size(), MSG_NOSIGNAL) < 0) {
    }
    // Accepted connections stay open until Run ends; m_held counts them for tests that wait for a
    // held request.
    peers.push_back(c);
    ++m_held;
  }
  for (int c : peers) close(c);
}

int ClosedPort() {
  int port = 0;
  int fd = ListenLoopback(&port);
  // The port was free a moment ago and nothing listens on it now, so a connection to it is
  // refused.
  close(fd);  // nothing listens there any more
  return port;
}

// mkdtemp replaces the trailing XXXXXX in place, hence the writable NUL-terminated copy; when it
// fails m_path stays empty and the destructor removes nothing.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base ? base : "/tmp") +
                     "/qmbase_http_" + std::to_string(getpid()) + "_XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) m_path = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat counts a symbolic link as existing even when its target does not.
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace httptest

// The HTTP server library is not built with the thread sanitizer, so the
// sanitizer cannot see its own locking: its internals are not checked here.
extern "C" __attribute__((visibility("default"))) const char*
__tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\nrace:libcpp-httplib.so\n";
}
