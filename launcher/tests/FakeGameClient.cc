// Stand-in game client for the Launcher's tests.
//   OrvaneGame.exe <anything>: records argv and the current folder to
//     $ARGV_RECORD_FILE, as a freshly started client would see them.
//   OrvaneGame.exe --serve <mutex> <channel|-> <log> <seconds>: holds the
//     mutex, serves the channel unless "-", appends every message and status
//     to <log>, writes <log>.ready once serving, and ends after <seconds>.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "ArgvRecord.h"
#include "IPC.h"
#include "windows.h"

namespace {

std::string g_log;
std::mutex g_logLock;

void Log(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_logLock);
  if (FILE* f = std::fopen(g_log.c_str(), "a")) {
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
}

bool OnMessage(void*, int from, void* data, unsigned size) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  auto* bytes = static_cast<unsigned char*>(data);
  for (unsigned i = 0; i < size; ++i) {
    hex.push_back(kHex[bytes[i] >> 4]);
    hex.push_back(kHex[bytes[i] & 15]);
  }
  Log("msg from=" + std::to_string(from) + " size=" + std::to_string(size) + " hex=" + hex +
      "\n");
  return true;
}

void OnStatus(void*, void*, Status status, int, int) {
  Log("status=" + std::to_string(int(status)) + "\n");
}

std::wstring Wide(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, &w[0], n);
  w.resize(size_t(n - 1));
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::string(argv[1]) != "--serve") return WriteArgvRecord(argc, argv, false);
  std::string mutexName = argv[2], channel = argv[3];
  g_log = argv[4];
  int seconds = std::atoi(argv[5]);
  alarm(unsigned(seconds + 10));  // a hung shutdown still ends the process

  HANDLE mutex = CreateMutexW(nullptr, TRUE, Wide(mutexName.c_str()).c_str());
  if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 4;
  IPC_HostHandle host = nullptr;
  if (channel != "-") {
    host = IPC_Connect(MODE_SERVER, channel.c_str());
    if (!host) return 5;
    IPC_AddListener(host, OnMessage, nullptr);
    IPC_AddStatusCallback(host, OnStatus, nullptr);
  }
  if (FILE* f = std::fopen((g_log + ".ready").c_str(), "w")) std::fclose(f);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  if (host) IPC_ShutDown(host);
  CloseHandle(mutex);
  return 0;
}
