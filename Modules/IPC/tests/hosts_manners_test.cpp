// The module is a guest in its host process: it gives back the memory it
// keeps itself, and leaves the C allocator's heap alone unless the host asks.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "IPC.h"
#include "hosts_test_util.h"
#include "ipc/memory_trim.h"
#include "ipc/message_buffer.h"

extern char** environ;

// The host's own malloc_trim: the module's calls land here.
std::atomic<int> g_trims{0};
extern "C" int malloc_trim(size_t) {
  ++g_trims;
  return 0;
}

namespace {

using hosts_test::Recorder;

bool AskedForTrims() {
  const char* value = std::getenv(IPC::MemoryTrim::kTrimHeapVariable);
  return value && std::string(value) == "1";
}

TEST(Manners, TheHostsHeapIsTrimmedOnlyWhenTheHostAsks) {
  Recorder::Get().Clear();
  const std::string name = hosts_test::UniqueName("manners");
  void* server = IPC_Connect(MODE_SERVER, name.c_str());
  ASSERT_NE(nullptr, server);
  IPC_AddListener(server, &Recorder::OnMessage, nullptr);

  // A burst of big messages leaves message blocks kept for reuse.
  const int kMessages = 24;
  {
    hosts_test::Peer peer;
    ASSERT_GT(peer.Connect("client", name), 0);
    for (int i = 0; i < kMessages; ++i) {
      peer.Command("sendbig 0 " + std::to_string(IPC_SERVER_ID) + " 1048576 " + std::to_string(i));
      ASSERT_EQ("sent 1", peer.WaitLine("sent "));
    }
    ASSERT_EQ(size_t(kMessages), Recorder::Get().WaitFor(hosts_test::IsMsg, kMessages, testsupport::ScaledMs(60000)).size());
  }
  // The quiet that follows gives the module's own kept blocks back.
  hosts_test::PollUntil(
      [] { return IPC::BlockCache::KeptBytes() <= IPC::MemoryTrim::kKeptAfterTrim; },
      testsupport::ScaledMs(60000), 20);
  EXPECT_LE(IPC::BlockCache::KeptBytes(), IPC::MemoryTrim::kKeptAfterTrim)
      << "the kept blocks were not given back after the burst";
  // Asked for, the heap is trimmed with them (possibly a moment later, on
  // the same check); else never, which is known for sure once the module's
  // threads have stopped.
  if (AskedForTrims()) {
    hosts_test::PollUntil([] { return g_trims > 0; }, testsupport::ScaledMs(60000), 20);
    EXPECT_GT(g_trims.load(), 0);
  }
  IPC_ShutDown(server);
  if (!AskedForTrims()) {
    EXPECT_EQ(0, g_trims.load()) << "the module trimmed a heap that is not its own";
  }

  if (AskedForTrims()) return;
  // The same in a process that asks for trims.
  std::string filter = "--gtest_filter=Manners.TheHostsHeapIsTrimmedOnlyWhenTheHostAsks";
  char* argv[] = {const_cast<char*>("/proc/self/exe"), &filter[0], nullptr};
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.push_back(*e);
  env_text.push_back(std::string(IPC::MemoryTrim::kTrimHeapVariable) + "=1");
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(&e[0]);
  env.push_back(nullptr);
  pid_t child = -1;
  ASSERT_EQ(0, posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, env.data()));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the process that asked for trims saw none";
}

}  // namespace
