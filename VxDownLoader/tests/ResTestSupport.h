// Real components for the downloader's tests: an HTTP server on 127.0.0.1
// that serves a remote list and resource files, 7z archives written with
// libarchive's 7-Zip writer, and child processes with bounded waits.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace restest {

// Routes: /list.xml the list body (after an optional delay), /f/<name> a
// stored file, /slow/<name> a stored file sent in small pieces over about
// two seconds, /hold/<name> a stored file sent once ReleaseHeld() is called;
// anything else 404.
class ResServer {
 public:
  ResServer();
  ~ResServer();
  std::string Url(const std::string& path) const;
  void SetList(const std::string& xml, int delayMs = 0);
  void SetFile(const std::string& name, const std::string& data);
  int ListRequests() const { return m_listRequests.load(); }
  int FileRequests(const std::string& name);
  // True once `count` requests of /hold/ have come, within timeoutMs.
  bool WaitHeld(int count, int timeoutMs);
  // Answers the held requests, and from now on every one at once.
  void ReleaseHeld();

 private:
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
  std::mutex m_lock;
  std::string m_list;
  int m_listDelayMs = 0;
  std::map<std::string, std::string> m_files;
  std::map<std::string, int> m_fileHits;
  std::atomic<int> m_listRequests{0};
  std::condition_variable m_heldChanged;
  int m_held = 0;
  bool m_released = false;
};

struct ArchiveEntry {
  std::string name;
  std::string data;
};
// The bytes of a 7z archive holding the entries.
std::string Make7z(const std::vector<ArchiveEntry>& entries);
// Lower-case hex MD5 of the bytes.
std::string Md5Hex(const std::string& data);
std::string Base64(const std::string& data);

// A started child process; its stdout and stderr go to files.
struct Child {
  pid_t pid = -1;
  std::string outPath;
  std::string errPath;
};
// Starts `argv` with `env` added to the environment (replacing inherited
// variables of the same names).
Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& outPath, const std::string& errPath);
// Exit code, or -1 after killing a child that had not ended within timeoutMs.
int WaitExit(Child& child, int timeoutMs);
// True once the child's stdout holds `text`; false when it ended without it
// or timeoutMs passed.
bool WaitOutput(const Child& child, const std::string& text, int timeoutMs);
void Kill(Child& child);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);

}  // namespace restest
