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
#include <cstring>
#include <string>

#include "objns/object_namespace.h"
#include "temp_folder.h"

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

// A death test of the "threadsafe" style runs in a new copy of the program,
// started with this flag; it belongs to the folder of the program that
// started it, which also removes it.
bool IsDeathTestChild(int argc, char** argv) {
  static const char kFlag[] = "--gtest_internal_run_death_test";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], kFlag, sizeof(kFlag) - 1) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (IsDeathTestChild(argc, argv) && std::getenv(objns::kRuntimeDirVariable)) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  ::testing::InitGoogleTest(&argc, argv);
  std::string folder = testsupport::TempBase() + "/orvane-test.XXXXXX";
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
