#ifndef TESTSUPPORT_RUNTIME_FOLDER_H_
#define TESTSUPPORT_RUNTIME_FOLDER_H_

// The runtime folder that the test main gives each test program, and a
// scoped change of it.
#include <cstdlib>
#include <string>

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

}  // namespace testsupport

#endif  // TESTSUPPORT_RUNTIME_FOLDER_H_
