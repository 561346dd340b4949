// The record a test child program leaves of its start: its current folder,
// argc, each argument and (optionally) its open descriptors, NUL-separated,
// written to $ARGV_RECORD_FILE aside and renamed, so a reader never sees half
// a record.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "poll_until.h"

struct ArgvRecord {
  std::string cwd;
  std::vector<std::string> argv;
  std::set<int> fds;
};

// Waits up to `seconds` for the record file; false when none appeared.
inline bool ReadArgvRecord(const std::string& path, ArgvRecord* out, int seconds = 30) {
  if (!testsupport::PollUntil([&] { return access(path.c_str(), F_OK) == 0; },
                              testsupport::ScaledMs(seconds * 1000), 10))
    return false;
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

// 0 when written; 2 without $ARGV_RECORD_FILE, 3 when the file cannot be made.
inline int WriteArgvRecord(int argc, char** argv, bool withDescriptors) {
  const char* target = std::getenv("ARGV_RECORD_FILE");
  if (!target || !*target) return 2;
  std::string record;
  char cwd[4096];
  record += getcwd(cwd, sizeof cwd) ? cwd : "?";
  record.push_back('\0');
  record += std::to_string(argc);
  record.push_back('\0');
  for (int i = 0; i < argc; ++i) {
    record += argv[i];
    record.push_back('\0');
  }
  std::string fds;
  if (withDescriptors) {
    if (DIR* dir = opendir("/proc/self/fd")) {
      int own = dirfd(dir);
      while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        if (std::atoi(e->d_name) == own) continue;
        if (!fds.empty()) fds.push_back(',');
        fds += e->d_name;
      }
      closedir(dir);
    }
  }
  record += fds;
  record.push_back('\0');
  std::string temp = std::string(target) + ".part";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return 3;
  std::fwrite(record.data(), 1, record.size(), f);
  std::fclose(f);
  std::rename(temp.c_str(), target);
  return 0;
}
