// Installs the crash-dump handler, then dies the way argv[1] says.
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "CrashDump.h"

namespace {

volatile int* g_null = nullptr;

// A real fault, not caught earlier by the sanitizers' own checks.
__attribute__((no_sanitize("address", "thread", "undefined"))) void Die(const char* how) {
  if (std::strcmp(how, "segv") == 0) *g_null = 1;
  if (std::strcmp(how, "abort") == 0) std::abort();
  if (std::strcmp(how, "bus") == 0) raise(SIGBUS);
  if (std::strcmp(how, "fpe") == 0) raise(SIGFPE);
  if (std::strcmp(how, "ill") == 0) raise(SIGILL);
}

}  // namespace

int main(int argc, char** argv) {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);  // no core file beside the dump
  if (argc < 2 || !InstallCrashDumpHandler()) return 2;
  if (argc > 2 && std::strcmp(argv[2], "thread") == 0) {
    std::thread t([&] { Die(argv[1]); });
    t.join();
  } else {
    Die(argv[1]);
  }
  return 3;
}
