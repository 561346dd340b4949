// A peer process for the host tests. It reads one command per line on stdin
// and writes what it sees, one line per event, on stdout:
//   server NAME | client NAME      -> "host IDX ID" (IDX -1 on failure)
//   send IDX TARGET TEXT           -> "sent 0|1"  (through host IDX)
//   sendid TARGET TEXT             -> "sent 0|1"  (by target id)
//   shutdown IDX                   -> "down 0|1"
//   sendbig IDX TARGET SIZE SALT   -> "sent 0|1"  (SIZE pattern bytes)
//   echo IDX                       -> "echoing"; from then on host IDX sends
//                                     every message back to its sender and
//                                     reports "echo IDX FROM SIZE" instead
//                                     of the message
//   await FD                       -> blocks until descriptor FD (inherited)
//                                     reaches its end: a barrier that the
//                                     test releases for many peers at once
//   deaf NAME                      -> without the module, takes a worker of
//                                     server NAME by hand ("deaf ID", or
//                                     "deaf -1"), then sends itself 1 MiB
//                                     messages through the server and never
//                                     reads, until the server closes the
//                                     connection: "deaf-closed BYTES"
//   trim                           -> "trimmed" once the memory that the
//                                     module keeps after traffic is given
//                                     back, as its own check does after a
//                                     quiet interval
//   quit                           -> returns from main (exit-time clean-up)
// Events: "msg IDX FROM TEXT" ("big IDX FROM DIGEST" for a message of more
// than 4096 bytes) and "status IDX STATUS CHANNEL PID".
// The process ends by itself once its stdin ends (its test closed it, or
// ended), and at the latest once its test's own time limit has passed.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "IPC.h"
#include "hosts_payload.h"
#include "hosts_raw.h"
#include "ipc/memory_trim.h"
#include "sanitizer.h"

namespace {

std::mutex g_out_lock;
std::vector<void*> g_hosts;
std::atomic<bool> g_echo[64];  // by host index

void Emit(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_out_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void* HostAt(int idx) { return idx >= 0 && idx < static_cast<int>(g_hosts.size()) ? g_hosts[idx] : nullptr; }

bool OnMessage(void* user_data, int from, void* data, unsigned size) {
  const int idx = static_cast<int>(reinterpret_cast<intptr_t>(user_data));
  std::ostringstream out;
  if (idx >= 0 && idx < 64 && g_echo[idx]) {
    IPC_Send(HostAt(idx), from, data, size);
    out << "echo " << idx << ' ' << from << ' ' << size;
    Emit(out.str());
    return true;
  }
  if (size > 4096) {
    out << "big " << idx << ' ' << from << ' ' << hosts_payload::Digest(data, size);
    Emit(out.str());
    return true;
  }
  out << "msg " << reinterpret_cast<intptr_t>(user_data) << ' ' << from << ' '
      << std::string(static_cast<const char*>(data), size);
  Emit(out.str());
  return true;
}

// The "deaf" command: a peer that never reads what its server sends it.
void Deaf(const std::string& name) {
  hosts_raw::Conn conn;
  const std::string worker = hosts_raw::RequestWorker(name, getpid());
  hosts_raw::RawFrame hello, reply;
  // Its own id, from the worker's answer to an id query: the last read.
  if (worker.empty() || !hosts_raw::OpenWorker(&conn, worker, getpid()) ||
      !conn.Write(hosts_raw::SyncRequest(29, 1)) || !conn.Read(&hello) || !conn.Read(&reply) ||
      reply.payload.size() < 8) {
    Emit("deaf -1");
    return;
  }
  const int self = static_cast<int>(hosts_raw::GetU32(reply.payload, 4));
  Emit("deaf " + std::to_string(self));
  const std::string message = hosts_raw::Routing(self, hosts_payload::Pattern(1 << 20, 3));
  size_t sent = 0;
  while (conn.Write(message)) sent += message.size();
  Emit("deaf-closed " + std::to_string(sent));
}

void OnStatus(void* user_data, void*, Status status, int channel, int pid) {
  std::ostringstream out;
  out << "status " << reinterpret_cast<intptr_t>(user_data) << ' ' << status << ' ' << channel
      << ' ' << pid;
  Emit(out.str());
}

}  // namespace

int main() {
  // Later than CTest's limit for the host tests (90 s, three times that in a
  // sanitizer build): a slow test on a loaded machine keeps its peers.
  alarm(testsupport::kSanitized ? 300 : 100);
  {
    std::ostringstream out;
    out << "pid " << getpid();
    Emit(out.str());
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "server" || cmd == "client") {
      std::string name;
      in >> name;
      void* host = IPC_Connect(cmd == "server" ? MODE_SERVER : MODE_CLIENT, name.c_str());
      std::ostringstream out;
      if (!host) {
        out << "host -1 0";
      } else {
        intptr_t idx = static_cast<intptr_t>(g_hosts.size());
        g_hosts.push_back(host);
        IPC_AddListener(host, OnMessage, reinterpret_cast<void*>(idx));
        IPC_AddStatusCallback(host, OnStatus, reinterpret_cast<void*>(idx));
        out << "host " << idx << ' ' << IPC_GetCommunicationID(host);
      }
      Emit(out.str());
    } else if (cmd == "send" || cmd == "sendid") {
      int idx = -1, target = 0;
      if (cmd == "send") in >> idx;
      in >> target;
      std::string text;
      std::getline(in >> std::ws, text);
      bool ok = cmd == "send" ? IPC_Send(HostAt(idx), target, &text[0], text.size())
                              : IPC_Send(target, &text[0], text.size());
      Emit(ok ? "sent 1" : "sent 0");
    } else if (cmd == "sendbig") {
      int idx = -1, target = 0;
      size_t size = 0;
      unsigned salt = 0;
      in >> idx >> target >> size >> salt;
      std::string bytes = hosts_payload::Pattern(size, salt);
      Emit(IPC_Send(HostAt(idx), target, &bytes[0], bytes.size()) ? "sent 1" : "sent 0");
    } else if (cmd == "shutdown") {
      int idx = -1;
      in >> idx;
      Emit(IPC_ShutDown(HostAt(idx)) ? "down 1" : "down 0");
    } else if (cmd == "echo") {
      int idx = -1;
      in >> idx;
      if (HostAt(idx) && idx < 64) g_echo[idx] = true;
      Emit("echoing");
    } else if (cmd == "await") {
      int fd = -1;
      in >> fd;
      char c;
      while (fd >= 0 && ::read(fd, &c, 1) > 0) {
      }
    } else if (cmd == "deaf") {
      std::string name;
      in >> name;
      Deaf(name);
    } else if (cmd == "trim") {
      IPC::MemoryTrim::TrimNow();
      Emit("trimmed");
    } else if (cmd == "quit") {
      break;
    }
  }
  return 0;
}
