// A small client of the downloader: connects to "VX_DOWNLOADER_SERVER",
// asks for the resources named on its command line and prints every
// envelope it receives, one per line ("RECV <json>").
//
//   vxdl_client [--progress=<ms>] [--timeout=<ms>] [--raw=<text>]... <id>...
//
// --raw sends <text> as it stands, before the requests; --raw-nul sends it
// followed by a NUL byte and further bytes, as a peer that sends C strings.
// --progress sends a progress request for each id <ms> after the download
// requests and then also waits for their answers. Ends when each id got its
// download notification (exit 0), when the time-out passes (default 30000 ms;
// prints "TIMEOUT", exit 2), or when the connection fails or is lost (prints
// "CONNECT FAILED" or "CHANNEL ERROR <channel> <pid>", exit 1).
#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "IPC.h"
#include "ResMessage.h"
#include "QmBase/JSObject.h"
#include "QmBase/QmString.h"

namespace {

std::mutex g_lock;
std::condition_variable g_cv;
std::set<std::string> g_waiting;
int g_progressLeft = 0;  // progress answers still to come
bool g_channelError = false;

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

// The connection to the downloader has gone: nothing more will come.
void OnStatus(void*, void*, Status status, int channel, int pid) {
  if (status != STATUS_CHANNEL_ERROR) return;
  std::lock_guard<std::mutex> guard(g_lock);
  std::printf("CHANNEL ERROR %d %d\n", channel, pid);
  std::fflush(stdout);
  g_channelError = true;
  g_cv.notify_all();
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

// A number of milliseconds; values past the range of int saturate.
int ReadMs(const char* text) {
  long long value = std::strtoll(text, nullptr, 10);
  return static_cast<int>(std::min<long long>(INT_MAX, std::max<long long>(INT_MIN, value)));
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
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--progress=", 11) == 0)
      progressMs = ReadMs(argv[i] + 11);
    else if (std::strncmp(argv[i], "--raw=", 6) == 0)
      raws.push_back(argv[i] + 6);
    else if (std::strncmp(argv[i], "--raw-nul=", 10) == 0)
      raws.push_back(std::string(argv[i] + 10) + std::string(1, '\0') + "{not read}");
    else if (std::strncmp(argv[i], "--timeout=", 10) == 0)
      timeoutMs = ReadMs(argv[i] + 10);
    else
      ids.push_back(argv[i]);
  }

  IPC_HostHandle host = IPC_Connect(MODE_CLIENT, "VX_DOWNLOADER_SERVER");
  if (!host) {
    std::printf("CONNECT FAILED\n");
    return 1;
  }
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_waiting.insert(ids.begin(), ids.end());
  }
  IPC_AddListener(host, OnMessage, nullptr);
  IPC_AddStatusCallback(host, OnStatus, nullptr);
  for (const auto& raw : raws) Send(raw);
  for (const auto& id : ids) Send(Envelope(MSGID_RES_DOWNLOAD_REQ, id));

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (progressMs >= 0) {
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_progressLeft = static_cast<int>(ids.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(progressMs));
    for (const auto& id : ids) Send(Envelope(MSGID_RES_PROGRESS_REQ, id));
  }
  bool done;
  bool failed;
  {
    std::unique_lock<std::mutex> guard(g_lock);
    done = g_cv.wait_until(guard, deadline, [] {
      return g_channelError || (g_waiting.empty() && g_progressLeft == 0);
    });
    failed = g_channelError;
    if (!done) {
      std::printf("TIMEOUT\n");
      std::fflush(stdout);
    }
  }
  IPC_ShutDown(host);
  if (failed) return 1;
  return done ? 0 : 2;
}
