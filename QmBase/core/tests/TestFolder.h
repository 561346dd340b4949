/*
 * Test helpers for file work. A temporary folder unique to the process builds paths inside itself
 * and removes itself on destruction, and a function returns a shell command's output.
 */
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "QmBase/QmString.h"

// A temporary folder unique to the test process, removed afterwards.
class TestFolder {
 public:
  TestFolder() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qmcore_XXXXXX";
    // mkdtemp fills in the XXXXXX in place. On failure the path stays empty and the destructor
    // removes nothing.
    m_path = mkdtemp(&tmpl[0]) ? tmpl : std::string();
  }
  ~TestFolder() {
    if (!m_path.empty()) (void)system(("rm -rf '" + m_path + "'").c_str());
  }
  // Copies are refused so that only one object ever removes the folder.
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::string& path() const { return m_path; }
  std::string operator()(const std::string& rel) const { return m_path + "/" + rel; }
  std::wstring W(const std::string& rel = "") const {
    return QMBASE::a2w(rel.empty() ? m_path : m_path + "/" + rel, 65001);
  }

  void Write(const std::string& rel, const std::string& data) const {
    std::string full = (*this)(rel);
    (void)system(("mkdir -p \"$(dirname '" + full + "')\"").c_str());
    std::ofstream(full, std::ios::binary) << data;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in((*this)(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& rel) const {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as present.
    return lstat((*this)(rel).c_str(), &st) == 0;
  }

 private:
  std::string m_path;
};

// Output of a shell command, or "" when it fails.
inline std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  // Output from a command that exits with a non-zero status is dropped, even when some was read.
  return pclose(p) == 0 ? out : std::string();
}
