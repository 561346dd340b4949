// A small client of the downloader: connects to "VX_DOWNLOADER_SERVER",
// asks for the resources named on its command line and prints every
// envelope it receives, one per line ("RECV <json>"). Its usage text below
// says what it takes and how it ends.
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "IPC.h"
#include "ResMessage.h"
#include "objns/pipe_files.h"
#include "QmBase/JSObject.h"
#include "QmBase/QmString.h"

namespace {

const char kUsage[] =
    "usage: vxdl_client [option]... [--] [id]...\n"
    "Asks the running downloader (\"VX_DOWNLOADER_SERVER\") for each resource id\n"
    "and prints every envelope it sends back as \"RECV <json>\".\n"
    "\n"
    "  --timeout=<ms>    give up after <ms> milliseconds (default 30000)\n"
    "  --progress=<ms>   <ms> after the requests, ask the progress of each id and\n"
    "                    wait for those answers too\n"
    "  --raw=<text>      send <text> as it stands, before the requests\n"
    "  --raw-nul=<text>  send <text>, a NUL byte and \"{not read}\", as a peer that\n"
    "                    sends C strings\n"
    "  --help, -h        print this text\n"
    "\n"
    "<ms> is a whole number from 0 to 2147483647. An id must be UTF-8 text;\n"
    "after \"--\" every argument is an id, also one that starts with \"-\".\n"
    "\n"
    "Exit status: 0 every id got its download notification (and progress answer);\n"
    "1 no downloader to connect to (CONNECT FAILED); 2 the time-out passed first\n"
    "(TIMEOUT); 3 a bad command line; 4 the downloader went away first\n"
    "(CHANNEL ERROR <channel> <pid>: the server's id and process).\n";

const char kServerName[] = "VX_DOWNLOADER_SERVER";

enum ExitStatus {
  kDone = 0,
  kConnectFailed = 1,
  kTimedOut = 2,
  kBadCommandLine = 3,
  kServerGone = 4,
};

std::mutex g_lock;
std::condition_variable g_cv;
std::set<std::string> g_waiting;
int g_progressLeft = 0;  // progress answers still to come
bool g_serverGone = false;

bool OnMessage(void*, int, void* data, unsigned size) {
  std::string text(static_cast<const char*>(data), size);
  JSObject envelope(0);
  std::string id;
  bool notify = false;
  if (envelope.jsonParse(text.c_str()) && envelope["message_id"].toInt() == MSGID_RES_DOWNLOAD_NOTIFY) {
    JSObject inner(0);
    const wchar_t* content = envelope["content"].toStringW();
    if (content && inner.jsonParse(content) && inner["id"].isString()) {
      id = QMBASE::w2a(inner["id"].toStringW(), 65001);
      notify = true;
    }
  }
  std::lock_guard<std::mutex> guard(g_lock);
  std::printf("RECV %s\n", text.c_str());
  std::fflush(stdout);
  if (notify) g_waiting.erase(id);
  if (envelope["message_id"].toInt() == MSGID_RES_PROGRESS_RSP && g_progressLeft > 0) --g_progressLeft;
  g_cv.notify_all();
  return true;
}

// Nothing more will come from the server (id |channel|, process |pid|).
void ServerGone(int channel, int pid) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_serverGone) return;
  std::printf("CHANNEL ERROR %d %d\n", channel, pid);
  std::fflush(stdout);
  g_serverGone = true;
  g_cv.notify_all();
}

// A client host reports one status only: its connection to the server failed
// or closed.
void OnStatus(void*, void*, Status status, int channel, int pid) {
  if (status == STATUS_CHANNEL_ERROR) ServerGone(channel, pid);
}

std::string Envelope(int messageId, const std::string& id) {
  JSObject inner(0);
  inner["id"] = std::wstring(QMBASE::a2w(id, 65001));
  std::wstring content;
  inner.jsonWrite(content);
  JSObject envelope(0);
  envelope["message_id"] = messageId;
  envelope["content"] = content;
  std::wstring text;
  envelope.jsonWrite(text);
  return QMBASE::w2a(text, 65001);
}

// True when |text| is a whole number of milliseconds from 0 to INT_MAX.
bool ReadMs(const char* text, int* ms) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > INT_MAX) return false;
  *ms = static_cast<int>(value);
  return true;
}

// True when the id goes into the request as it stands: the request is UTF-8
// JSON, and bytes that are not UTF-8 would arrive replaced by U+FFFD.
bool SendsAsItStands(const std::string& id) {
  return static_cast<std::string>(QMBASE::w2a(QMBASE::a2w(id, 65001), 65001)) == id;
}

int BadCommandLine(const std::string& why) {
  std::fprintf(stderr, "vxdl_client: %s (see vxdl_client --help)\n", why.c_str());
  return kBadCommandLine;
}

void Send(const std::string& bytes) {
  std::string copy = bytes;
  IPC_Send(IPC_SERVER_ID, &copy[0], static_cast<unsigned>(copy.size()));
}

}  // namespace

int main(int argc, char** argv) {
  int progressMs = -1;
  int timeoutMs = 30000;
  std::vector<std::string> ids;
  std::vector<std::string> raws;
  bool onlyIds = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (onlyIds || arg.empty() || arg[0] != '-') {
      if (!SendsAsItStands(arg))
        return BadCommandLine("id " + std::to_string(ids.size() + 1) + " is not UTF-8 text");
      ids.push_back(arg);
      continue;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const char* value = eq == std::string::npos ? nullptr : argv[i] + eq + 1;
    if (arg == "--") {
      onlyIds = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kDone;
    } else if (name == "--progress" || name == "--timeout") {
      int* target = name == "--progress" ? &progressMs : &timeoutMs;
      if (!value) return BadCommandLine(name + " needs a value: " + name + "=<ms>");
      if (!ReadMs(value, target))
        return BadCommandLine(name + "=" + value + ": <ms> is a whole number from 0 to 2147483647");
    } else if (name == "--raw" && value) {
      raws.push_back(value);
    } else if (name == "--raw-nul" && value) {
      raws.push_back(std::string(value) + std::string(1, '\0') + "{not read}");
    } else if ((name == "--raw" || name == "--raw-nul") && !value) {
      return BadCommandLine(name + " needs a value: " + name + "=<text>");
    } else {
      return BadCommandLine("unknown option " + arg);
    }
  }

  // The downloader's process: the one that listens on its pipe now.
  pid_t server = objns::PipeListener(std::string("chrome.") + kServerName);
  IPC_HostHandle host = IPC_Connect(MODE_CLIENT, kServerName);
  if (!host) {
    std::printf("CONNECT FAILED\n");
    return kConnectFailed;
  }
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_waiting.insert(ids.begin(), ids.end());
  }
  // Callbacks can be added only to a host that exists: a connection lost
  // before its status callback is in place is reported to nobody. So once it
  // is, the downloader must still be there; every later loss is reported.
  IPC_AddStatusCallback(host, OnStatus, nullptr);
  IPC_AddListener(host, OnMessage, nullptr);
  const pid_t listening = objns::PipeListener(std::string("chrome.") + kServerName);
  if (server == 0) server = listening;  // it came up while this client connected
  // The id of its server host is its process id + 10000 (its first channel).
  if (listening == 0 || listening != server) ServerGone(server + 10000, server);
  for (const auto& raw : raws) Send(raw);
  for (const auto& id : ids) Send(Envelope(MSGID_RES_DOWNLOAD_REQ, id));

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> guard(g_lock);
  if (progressMs >= 0) {
    g_progressLeft = static_cast<int>(ids.size());
    if (!g_cv.wait_for(guard, std::chrono::milliseconds(progressMs), [] { return g_serverGone; })) {
      guard.unlock();
      for (const auto& id : ids) Send(Envelope(MSGID_RES_PROGRESS_REQ, id));
      guard.lock();
    }
  }
  g_cv.wait_until(guard, deadline, [] { return g_serverGone || (g_waiting.empty() && g_progressLeft == 0); });
  int status = kDone;
  if (!g_waiting.empty() || g_progressLeft > 0) {
    status = g_serverGone ? kServerGone : kTimedOut;
    if (!g_serverGone) {
      std::printf("TIMEOUT\n");
      std::fflush(stdout);
    }
  }
  guard.unlock();
  IPC_ShutDown(host);
  return status;
}
