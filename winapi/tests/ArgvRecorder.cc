// A child program for tests: writes its current folder, its arguments and its
// open descriptors, NUL-separated, to the file named by $ARGV_RECORD_FILE
// (written aside and renamed, so a reader never sees half a record).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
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
  if (DIR* dir = opendir("/proc/self/fd")) {
    int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd == own) continue;
      if (!fds.empty()) fds.push_back(',');
      fds += e->d_name;
    }
    closedir(dir);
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
