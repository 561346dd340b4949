#include "IPC_ChannelId.h"

#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int>& ChannelIdCounter() {
  // Set once, on first use, to the process id + 9999.
  static std::atomic<int> counter(static_cast<int>(getpid()) + 9999);
  return counter;
}

}  // namespace

int GenerateChannelId() { return ChannelIdCounter().fetch_add(1) + 1; }
