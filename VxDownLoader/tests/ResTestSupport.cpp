/*
 * Implements the downloader's test helpers. An httplib server runs on a background thread; its
 * handlers and the setters share the list, the files, the hit counts and the hold state under one
 * mutex, and a condition variable wakes held requests and WaitHeld. Archives are built by writing
 * a 7z file to a temporary name with libarchive and reading its bytes back. Children are started
 * with posix_spawn, their stdout and stderr going to files, and are waited on by polling every 20
 * ms until exit, output or a deadline.
 */
#include "ResTestSupport.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sanitizer.h"
#include "temp_folder.h"

// The inherited environment, copied into each spawned child's environment.
extern char** environ;

namespace restest {

ResServer::ResServer() {
  m_server.Get("/list.xml", [this](const httplib::Request&, httplib::Response& res) {
    // Counted before the lock, since the counter is atomic and ListRequests reads it without
    // locking.
    ++m_listRequests;
    std::string body;
    int delay;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      body = m_list;
      // Body and delay are copied under the lock so the delay below sleeps without blocking the
      // setters or other handlers.
      delay = m_listDelayMs;
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    res.set_content(body, "text/xml");
  });
  m_server.Get(R"(/(f|slow|hold)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    // matches[1] is the route kind (f, slow or hold) and matches[2] the stored file name.
    std::string name = req.matches[2];
    std::string data;
    {
      std::unique_lock<std::mutex> guard(m_lock);
      auto it = m_files.find(name);
      if (it == m_files.end()) {
        res.status = 404;
        res.set_content("missing", "text/plain");
        return;
      }
      data = it->second;
      // Hits are counted for every kind, including held requests, before they wait.
      ++m_fileHits[name];
      if (req.matches[1] == "hold") {
        ++m_held;
        m_heldChanged.notify_all();
        // The wait gives up m_lock while blocked, so other requests and ReleaseHeld can proceed;
        // once m_released is set, later holds pass at once.
        m_heldChanged.wait(guard, [this] { return m_released; });
      }
    }
    if (req.matches[1] != "slow") {
      res.set_content(data, "application/octet-stream");
      return;
    }
    // The shared pointer keeps the data alive for the provider, which httplib calls after this
    // handler returns.
    auto shared = std::make_shared<std::string>(data);
    res.set_content_provider(shared->size(), "application/octet-stream",
                             [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               // Each call sleeps 100 ms and sends at most a twentieth of the data
                               // (at least one byte); a 1000-byte file goes out as 20 pieces of 50
                               // bytes over about 2 s.
                               size_t n = std::min<size_t>(length, std::max<size_t>(1, shared->size() / 20));
                               sink.write(shared->data() + offset, n);
                               return true;
                             });
  });
  // Binds to a free port on the loopback address; Url builds addresses from this port.
  m_port = m_server.bind_to_any_port("127.0.0.1");
  m_thread = std::thread([this] { m_server.listen_after_bind(); });
  for (int i = 0; i < testsupport::ScaledMs(500) && !m_server.is_running(); ++i)  // 5 s, more when sanitized
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

ResServer::~ResServer() {
  // Held handler threads would otherwise stay blocked in their wait, so they are released before
  // the server stops and its thread is joined.
  ReleaseHeld();
  m_server.stop();
  if (m_thread.joinable()) m_thread.join();
}

std::string ResServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void ResServer::SetList(const std::string& xml, int delayMs) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_list = xml;
  m_listDelayMs = delayMs;
}

void ResServer::SetFile(const std::string& name, const std::string& data) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_files[name] = data;
}

int ResServer::FileRequests(const std::string& name) {
  std::lock_guard<std::mutex> guard(m_lock);
  // operator[] adds an entry for a name never requested, so it returns 0.
  return m_fileHits[name];
}

bool ResServer::WaitHeld(int count, int timeoutMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  // Returns the predicate's value at the deadline, so a count reached just as time runs out still
  // counts.
  return m_heldChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_held >= count; });
}

void ResServer::ReleaseHeld() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_released = true;
  m_heldChanged.notify_all();
}

std::string Make7z(const std::vector<ArchiveEntry>& entries) {
  // mkstemp replaces the XXXXXX with a unique suffix and creates the file; it is closed at once
  // and libarchive writes to that name.
  std::string path = testsupport::TempBase() + "/vxdl_7z_XXXXXX";
  char* tmpl = &path[0];
  int fd = mkstemp(tmpl);
  // An empty string means the temporary file could not be made.
  if (fd < 0) return std::string();
  close(fd);
  archive* a = archive_write_new();
  archive_write_set_format_7zip(a);
  archive_write_open_filename(a, tmpl);
  for (const auto& entry : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, entry.name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(entry.data.size()));
    archive_write_header(a, e);
    // Only the header is written for an empty entry, since its size was set to 0.
    if (!entry.data.empty()) archive_write_data(a, entry.data.data(), entry.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  // The temporary archive is read into memory and then deleted, so the caller only holds bytes.
  std::string bytes = ReadFile(tmpl);
  unlink(tmpl);
  return bytes;
}

std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Each digest byte becomes two hex digits, high nibble first: 0xA5 gives "a5"; MD5 yields 16
  // bytes, so 32 characters.
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string Base64(const std::string& data) {
  static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Each full group of three bytes becomes four characters taken from the four 6-bit fields of a
  // 24-bit value.
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8 | (unsigned char)data[i + 2];
    out += kTable[v >> 18];
    out += kTable[(v >> 12) & 63];
    out += kTable[(v >> 6) & 63];
    out += kTable[v & 63];
  }
  // One byte left: "M" (0x4D) gives v >> 18 = 19 and (v >> 12) & 63 = 16, so "TQ==". Empty input
  // gives an empty string.
  if (i + 1 == data.size()) {
    unsigned v = (unsigned char)data[i] << 16;
    out += kTable[v >> 18];
    out += kTable[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8;
    out += kTable[v >> 18];
    out += kTable[(v >> 12) & 63];
    out += kTable[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& outPath,
            const std::string& errPath) {
  Child child;
  child.outPath = outPath;
  child.errPath = errPath;
  // A variable given in `env` replaces the inherited one of that name.
  auto given = [&env](const char* entry) {
    for (const auto& e : env) {
      size_t eq = e.find('=');
      // Comparing up to and including '=' means "PATH=..." replaces PATH but not PATHX.
      if (eq != std::string::npos && std::strncmp(entry, e.c_str(), eq + 1) == 0) return true;
    }
    return false;
  };
  // Strings are stored first and pointers taken after all pushes, so no later growth of envStore
  // can move the text they point to.
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e)
    if (!given(*e)) envStore.push_back(*e);
  for (const auto& e : env) envStore.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> argStore(argv);
  std::vector<char*> args;
  for (auto& a : argStore) args.push_back(&a[0]);
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout and stderr go to files that are truncated on each spawn.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn does not search PATH, so argv[0] must be a path to the program; pid stays -1 when
  // starting fails.
  if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

int WaitExit(Child& child, int timeoutMs) {
  // -1 for a child that never started or was already reaped.
  if (child.pid <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) {
      // The pid is cleared once reaped, so a later Kill does nothing.
      child.pid = -1;
      // A signal gives 128 plus its number: a child ended by SIGKILL (9) returns 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // On timeout the child is killed and reaped; -1 then cannot be told apart from a child that
      // never started.
      Kill(child);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool WaitOutput(const Child& child, const std::string& text, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Looks whether it lives (without reaping it) before reading, so that
    // its last words count.
    siginfo_t info = {};
    // WNOWAIT leaves the exited child unreaped for WaitExit; si_pid stays 0 while the child has
    // not exited.
    const bool alive = child.pid > 0 &&
                       waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       info.si_pid == 0;
    if (ReadFile(child.outPath).find(text) != std::string::npos) return true;
    // A child found dead gets one last read of its output before false is returned.
    if (!alive || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Kill(Child& child) {
  if (child.pid <= 0) return;
  kill(child.pid, SIGKILL);
  // The blocking waitpid reaps the killed child so it does not stay a zombie.
  waitpid(child.pid, nullptr, 0);
  child.pid = -1;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

bool Exists(const std::string& path) {
  struct stat st;
  // True for any existing path, folders included.
  return stat(path.c_str(), &st) == 0;
}

}  // namespace restest

// The HTTP server library is not built with the thread sanitizer, so the
// sanitizer cannot see its own locking: its internals are not checked here.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  // Each line of the returned text is one suppression rule for the thread sanitizer.
  return "called_from_lib:libcpp-httplib.so\nrace:libcpp-httplib.so\n";
}
