// Small helpers shared by the fuzz targets.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Stops the run with a message when a property of the code under test fails;
// libFuzzer keeps the input that did it.
#define FUZZ_CHECK(cond)                                                   \
  do {                                                                     \
    if (!(cond)) {                                                         \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

namespace fuzz {

inline std::string Bytes(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A folder of this process, removed at exit.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/portal_fuzz_XXXXXX";
    m_path = mkdtemp(&tmpl[0]) ? tmpl : std::string();
  }
  ~ScratchFolder() {
    if (!m_path.empty()) (void)system(("rm -rf '" + m_path + "'").c_str());
  }
  const std::string& path() const { return m_path; }

  // Writes `bytes` to the file `name` in the folder; false when it cannot.
  bool Write(const std::string& name, const std::string& bytes) const {
    FILE* f = std::fopen((m_path + "/" + name).c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
  }

 private:
  std::string m_path;
};

}  // namespace fuzz
