// Reading what ArgvRecorder wrote.
#pragma once

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

struct ArgvRecord {
  std::string cwd;
  std::vector<std::string> argv;
  std::set<int> fds;
};

// Waits up to `seconds` for the record file; false when none appeared.
inline bool ReadArgvRecord(const std::string& path, ArgvRecord* out, int seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    parts.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (parts.size() < 3) return false;
  out->cwd = parts[0];
  size_t argc = std::stoul(parts[1]);
  if (parts.size() < argc + 3) return false;
  out->argv.assign(parts.begin() + 2, parts.begin() + 2 + long(argc));
  std::stringstream fds(parts[2 + argc]);
  std::string fd;
  out->fds.clear();
  while (std::getline(fds, fd, ','))
    if (!fd.empty()) out->fds.insert(std::stoi(fd));
  return true;
}
