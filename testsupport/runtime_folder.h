#ifndef TESTSUPPORT_RUNTIME_FOLDER_H_
#define TESTSUPPORT_RUNTIME_FOLDER_H_

// The runtime folder that the test main gives each test program, a scoped
// change of it, and folders that are refused.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "objns/object_namespace.h"

namespace testsupport {

// The test program's own runtime folder.
inline std::string RuntimeDir() {
  const char* dir = std::getenv(objns::kRuntimeDirVariable);
  return dir ? dir : "";
}

// Sets ORVANE_RUNTIME_DIR (or unsets it, for null) while it lives.
class RuntimeDirSetting {
 public:
  explicit RuntimeDirSetting(const char* value) {
    const char* old = std::getenv(objns::kRuntimeDirVariable);
    had_ = old != nullptr;
    if (had_) old_ = old;
    Set(value);
  }
  ~RuntimeDirSetting() { Set(had_ ? old_.c_str() : nullptr); }
  RuntimeDirSetting(const RuntimeDirSetting&) = delete;
  RuntimeDirSetting& operator=(const RuntimeDirSetting&) = delete;

 private:
  static void Set(const char* value) {
    if (value)
      setenv(objns::kRuntimeDirVariable, value, 1);
    else
      unsetenv(objns::kRuntimeDirVariable);
  }
  bool had_ = false;
  std::string old_;
};

// A runtime folder that is refused (chosen through ORVANE_RUNTIME_DIR), and
// the line that explains it to a user.
struct RefusedFolder {
  std::string folder;
  std::string explanation;
};

// Two refused folders below |base|: one made by hand (mode 0755), and one
// that cannot be made (its parent is missing). Empty when the first cannot be
// made.
inline std::vector<RefusedFolder> MakeRefusedRuntimeFolders(const std::string& base) {
  const std::string by_hand = base + "/by-hand";
  if (mkdir(by_hand.c_str(), 0700) != 0 || chmod(by_hand.c_str(), 0755) != 0) return {};
  auto line = [](const std::string& folder, const std::string& reason, const std::string& fix) {
    return "Runtime folder " + folder + " (from ORVANE_RUNTIME_DIR) is refused: " + reason + "; to fix it, " +
           fix + "set ORVANE_RUNTIME_DIR to a private folder.";
  };
  const std::string missing = base + "/missing/x";
  return {{by_hand, line(by_hand, "mode 0755: open to the group or others", "remove it, or chmod 700 it, or ")},
          {missing, line(missing, "it cannot be made (No such file or directory)", "make it with mode 0700, or ")}};
}

}  // namespace testsupport

#endif  // TESTSUPPORT_RUNTIME_FOLDER_H_
