// The main of every test program. Pipes and mutexes live in the runtime
// folder; each test program (each test, as CTest runs them) gets a folder of
// its own through ORVANE_RUNTIME_DIR, which the processes it starts inherit.
// So the suite meets neither a real installation of the same user nor a
// second copy of itself running beside it.
#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "objns/object_namespace.h"

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane-test.XXXXXX";
  if (!::mkdtemp(&folder[0])) {
    std::perror("mkdtemp");
    return 2;
  }
  ::setenv(objns::kRuntimeDirVariable, folder.c_str(), 1);
  const pid_t owner = ::getpid();
  int rc = RUN_ALL_TESTS();
  // Only the program that made the folder removes it, not a forked child
  // that returns here.
  if (::getpid() == owner) ::nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  return rc;
}
