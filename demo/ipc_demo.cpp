// Two processes talking through the IPC library.
//   ipc_demo server NAME   serves NAME, echoes every message to its sender and
//                          ends on "quit" (or after 20 s)
//   ipc_demo client NAME   connects to NAME, sends two messages to the server,
//                          prints the echoes, then sends "quit"
// Exit status 0 when it worked; 1 when NAME cannot be served or reached (or
// an echo was missing); 2 for a bad command line.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "IPC.h"
#include "objns/object_namespace.h"
#include "objns/pipe_files.h"

namespace {

std::mutex g_lock;
std::condition_variable g_cv;
int g_received = 0;
bool g_quit = false;
void* g_host = nullptr;

bool ServerListener(void*, int from, void* data, unsigned size) {
  std::string text(static_cast<const char*>(data), size);
  std::printf("server: %u bytes from id %d: \"%s\"\n", size, from, text.c_str());
  std::string reply = "echo: " + text;
  IPC_Send(g_host, from, &reply[0], unsigned(reply.size()));
  std::lock_guard<std::mutex> guard(g_lock);
  if (text == "quit")
    g_quit = true;
  g_cv.notify_all();
  return true;
}

void ServerStatus(void*, void*, Status status, int channel_id, int peer_pid) {
  std::printf("server: client id %d (pid %d) %s\n", channel_id, peer_pid,
              status == STATUS_CONNECTED ? "connected" : "disconnected");
}

bool ClientListener(void*, int from, void* data, unsigned size) {
  std::string text(static_cast<const char*>(data), size);
  std::printf("client: %u bytes from id %d: \"%s\"\n", size, from, text.c_str());
  std::lock_guard<std::mutex> guard(g_lock);
  ++g_received;
  g_cv.notify_all();
  return true;
}

// 0 when this process can serve |name|; else the errno that would keep its
// pipe from being made. A server host does not report that failure to its
// user (the channel error of its main pipe is the module's own), so the demo
// looks first where the pipe will be.
int CheckServable(const std::string& name) {
  std::string socket_path, lock_path;
  if (int err = objns::PipeFilePaths("chrome." + name, &socket_path, &lock_path)) return err;
  objns::LockFile lock;
  int err = lock.Take(lock_path);
  if (err == 0) lock.Remove();  // nobody serves it: let the server take it
  return err;
}

// Why a name cannot be served, from CheckServable's errno (0: the pipe failed
// all the same). A refused runtime folder is named with its reason and fix,
// as the IPC library's debug output says it.
std::string CannotServe(int err) {
  const std::string folder = objns::RuntimeFolderProblem();
  if (!folder.empty()) return folder;
  return err == 0              ? "its pipe could not be made (the debug output on stderr says why)"
         : err == EWOULDBLOCK  ? "another process serves it"
         : err == ENAMETOOLONG ? "its pipe's path in the runtime folder is over 107 bytes"
                               : std::strerror(err);
}

int Server(const char* name) {
  if (int err = CheckServable(name)) {
    std::printf("server: cannot serve \"%s\": %s\n", name, CannotServe(err).c_str());
    return 1;
  }
  g_host = IPC_Connect(MODE_SERVER, name);
  if (!g_host) {
    std::printf("server: cannot serve \"%s\"\n", name);
    return 1;
  }
  // Between the check and the host's own lock another process may have
  // taken the name, or the pipe may fail all the same: only a pipe that this
  // process listens on is a serve that succeeded.
  if (objns::PipeListener(std::string("chrome.") + name) != getpid()) {
    IPC_ShutDown(g_host);
    std::printf("server: cannot serve \"%s\": %s\n", name, CannotServe(CheckServable(name)).c_str());
    return 1;
  }
  std::printf("server: serving \"%s\" as id %d (pid %d)\n", name,
              IPC_GetCommunicationID(g_host), int(getpid()));
  IPC_AddStatusCallback(g_host, ServerStatus, nullptr);
  IPC_AddListener(g_host, ServerListener, nullptr);
  std::printf("READY\n");
  std::fflush(stdout);
  {
    std::unique_lock<std::mutex> guard(g_lock);
    g_cv.wait_for(guard, std::chrono::seconds(20), [] { return g_quit; });
  }
  // Give the last echo a moment to leave before the host goes.
  usleep(200 * 1000);
  IPC_ShutDown(g_host);
  std::printf("server: shut down\n");
  return 0;
}

int Client(const char* name) {
  void* host = IPC_Connect(MODE_CLIENT, name);
  if (!host) {
    std::printf("client: cannot connect to \"%s\"\n", name);
    return 1;
  }
  std::printf("client: connected to \"%s\" as id %d (pid %d)\n", name,
              IPC_GetCommunicationID(host), int(getpid()));
  IPC_AddListener(host, ClientListener, nullptr);
  const char* messages[] = {"hello", "你好, server"};
  for (const char* m : messages) {
    std::printf("client: sending \"%s\" to IPC_SERVER_ID\n", m);
    IPC_Send(IPC_SERVER_ID, const_cast<char*>(m), unsigned(std::strlen(m)));
  }
  bool all;
  {
    std::unique_lock<std::mutex> guard(g_lock);
    all = g_cv.wait_for(guard, std::chrono::seconds(10), [] { return g_received >= 2; });
  }
  char quit[] = "quit";
  IPC_Send(host, IPC_SERVER_ID, quit, 4);
  usleep(200 * 1000);
  IPC_ShutDown(host);
  std::printf("client: %s, shut down\n", all ? "both echoes received" : "echoes missing");
  return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 3 && std::strcmp(argv[1], "server") == 0)
    return Server(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "client") == 0)
    return Client(argv[2]);
  std::fprintf(stderr, "usage: %s server|client NAME\n", argv[0]);
  return 2;
}
