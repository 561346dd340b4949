#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_folder.h"

// True when `text` starts with `shape`, where '9' in the shape stands for
// any digit and every other character for itself.
inline bool StartsWithShape(const std::string& text, const std::string& shape) {
  if (text.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '9' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// A temporary folder unique to the test process, removed afterwards.
class TestDir {
 public:
  TestDir() {
    std::string tmpl = testsupport::TempBase() + "/vxdl_base_XXXXXX";
    m_path = mkdtemp(&tmpl[0]) ? tmpl : std::string();
  }
  ~TestDir() {
    if (!m_path.empty()) (void)system(("rm -rf '" + m_path + "'").c_str());
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string operator()(const std::string& rel) const { return m_path + "/" + rel; }

  void Write(const std::string& rel, const std::string& data) const {
    std::ofstream((*this)(rel), std::ios::binary) << data;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in((*this)(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Names of the entries of a folder below this one ("" for this one), sorted.
  std::vector<std::string> List(const std::string& rel = "") const {
    std::vector<std::string> out;
    DIR* d = opendir(rel.empty() ? m_path.c_str() : (*this)(rel).c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string m_path;
};
