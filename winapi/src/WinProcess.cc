// Processes: start, own path, elevation through pkexec, message boxes, groups.
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "WinHandle.h"
#include "WinInternal.h"
#include "shellapi.h"

extern char** environ;

namespace {

using winapi_internal::FromUtf8;
using winapi_internal::ToUtf8;

// posix_spawn of `path` in `dir` (when given) with only descriptors 0-2.
int Spawn(const std::string& path, const std::vector<std::string>& args, const char* dir,
          pid_t* pid) {
  // argv borrows the strings in `args`, so they must outlive the spawn.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These glibc actions run in the child, so it starts in `dir` and receives no descriptor above
  // 2, whatever that descriptor's close-on-exec flag.
  if (dir) posix_spawn_file_actions_addchdir_np(&actions, dir);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // `path` is used as given, with no $PATH search. The result is an errno value, and 0 means
  // success.
  int rc = posix_spawn(pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Waits for `pid` and returns its exit status, or -1 when it did not exit.
int WaitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The full path of `name` on $PATH, or "" when it is not installed.
std::string FindOnPath(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::string();
  std::string all = path;
  size_t start = 0;
  // Using `<=` lets the loop visit a final empty entry. Empty entries are skipped rather than read
  // as the current folder, so PATH="/usr/bin:" checks only /usr/bin.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string folder = all.substr(start, end - start);
    if (!folder.empty()) {
      std::string candidate = folder + "/" + name;
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

// The words of a command line after its program-name word, as UTF-8.
std::vector<std::string> WordsAfterFirst(LPCWSTR commandLine) {
  // The line is split by CommandLineToArgvW's quoting rules, then the first word is dropped and
  // the array released.
  std::vector<std::string> words;
  if (!commandLine || !*commandLine) return words;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine, &count);
  if (!argv) return words;
  for (int i = 1; i < count; ++i) words.push_back(ToUtf8(argv[i]));
  LocalFree(argv);
  return words;
}

bool HasValue(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

// Runs `program` with argv[0] set to it, followed by the command line's words after its first.
// When applicationName is given, the command line's own first word is therefore discarded. The
// call returns without waiting for the child.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR currentDirectory,
                    LPSTARTUPINFOW, LPPROCESS_INFORMATION processInformation) {
  constexpr size_t kMaxCommandLine = 32767;
  if (commandLine && std::wcslen(commandLine) > kMaxCommandLine) {
    SetLastError(E2BIG);
    return FALSE;
  }
  std::string program;
  if (applicationName && *applicationName) {
    program = ToUtf8(applicationName);
  } else if (commandLine && *commandLine) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine, &count);
    // free accepts null, so this is also correct when the split failed.
    if (argv && count > 0) program = ToUtf8(argv[0]);
    LocalFree(argv);
  }
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::string dir;
  if (currentDirectory && *currentDirectory) {
    dir = ToUtf8(currentDirectory);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
      winapi_internal::SetLastErrorFromErrno(errno);
      return FALSE;
    }
    if (!S_ISDIR(st.st_mode)) {
      SetLastError(ENOTDIR);
      return FALSE;
    }
  }
  std::vector<std::string> args;
  args.push_back(program);
  for (auto& w : WordsAfterFirst(commandLine)) args.push_back(std::move(w));
  pid_t pid = 0;
  int rc = Spawn(program, args, dir.empty() ? nullptr : dir.c_str(), &pid);
  if (rc != 0) {
    winapi_internal::SetLastErrorFromErrno(rc);
    return FALSE;
  }
  // Nobody waits for the child: reap it in the background so that it leaves
  // no zombie behind.
  std::thread([pid] { WaitExit(pid); }).detach();
  // Both handles hold the child's pid and no descriptor. The thread handle and thread id reuse the
  // process's pid.
  if (processInformation) {
    using winapi_internal::WinHandle;
    processInformation->hProcess =
        winapi_internal::NewHandle(new WinHandle{WinHandle::kProcess, -1, pid});
    processInformation->hThread =
        winapi_internal::NewHandle(new WinHandle{WinHandle::kThread, -1, pid});
    processInformation->dwProcessId = DWORD(pid);
    processInformation->dwThreadId = DWORD(pid);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD GetCurrentProcessId() { return DWORD(::getpid()); }

// Only module null, the running executable, is answered, read from /proc/self/exe. A short buffer
// gets size - 1 characters plus a NUL and the call returns size: size 5 with "/usr/bin/x" gives
// "/usr" and 5.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  if (module || !fileName || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char raw[4096];
  // One byte is held back because readlink does not NUL-terminate.
  ssize_t n = ::readlink("/proc/self/exe", raw, sizeof raw - 1);
  if (n < 0) {
    winapi_internal::SetLastErrorFromErrno(errno);
    return 0;
  }
  raw[n] = '\0';
  std::wstring path = FromUtf8(raw);
  if (path.size() + 1 > size) {
    std::wmemcpy(fileName, path.c_str(), size - 1);
    fileName[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::wmemcpy(fileName, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return DWORD(path.size());
}

// Only the "runas" verb is handled: the file runs under pkexec, and the call blocks until pkexec
// ends. The results follow the ShellExecute convention, where values above 32 mean success.
HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, int) {
  auto result = [](intptr_t v) { return reinterpret_cast<HINSTANCE>(v); };
  constexpr intptr_t kNotFound = 2, kAccessDenied = 5, kNoAssociation = 31, kStarted = 42;
  if (!verb || std::wcscmp(verb, L"runas") != 0) return result(kNoAssociation);
  if (!file || !*file) return result(kNotFound);
  std::string pkexec = FindOnPath("pkexec");
  if (pkexec.empty()) return result(kNotFound);
  std::vector<std::string> args{pkexec, ToUtf8(file)};
  // The parameters carry no program name: split them behind an empty one.
  std::wstring line = L" ";
  if (parameters) line += parameters;
  // Parameters L"--fix \"a b\"" become L" --fix \"a b\"", whose first word is empty, leaving
  // "--fix" and "a b". Null parameters add no words.
  for (auto& w : WordsAfterFirst(line.c_str())) args.push_back(std::move(w));
  std::string dir = directory && *directory ? ToUtf8(directory) : std::string();
  pid_t pid = 0;
  if (Spawn(pkexec, args, dir.empty() ? nullptr : dir.c_str(), &pid) != 0)
    return result(kNotFound);
  // pkexec ends with 126 or 127 when the authorisation is declined or fails.
  int status = WaitExit(pid);
  // A child ended by a signal also counts as denied.
  if (status == 126 || status == 127 || status < 0) return result(kAccessDenied);
  return result(kStarted);
}

// When a display variable is set, shows the text with zenity, falling back to xmessage. Text and
// caption are passed as single arguments, and --no-markup keeps zenity from parsing them. IDOK is
// returned in every case.
int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
  std::string body = ToUtf8(text ? text : L"");
  std::string title = ToUtf8(caption ? caption : L"");
  if (HasValue("DISPLAY") || HasValue("WAYLAND_DISPLAY")) {
    std::vector<std::string> args;
    std::string tool = FindOnPath("zenity");
    if (!tool.empty()) {
      args = {tool, "--info", "--no-markup", "--title=" + title, "--text=" + body};
    } else if (!(tool = FindOnPath("xmessage")).empty()) {
      args = {tool, "-center", "-title", title, "-buttons", "OK:0", body};
    }
    pid_t pid = 0;
    // Only a dialog closed with its button is sure to have been seen; on any
    // other end (no display after all, closed otherwise) the text goes to the
    // debug output as well.
    if (!args.empty() && Spawn(tool, args, nullptr, &pid) == 0 && WaitExit(pid) == 0) return IDOK;
  }
  OutputDebugStringW(text ? text : L"");
  return IDOK;
}

// ---- group membership ----

namespace {

// Holds only the identifier authority and the first two sub-authorities, which are all
// CheckTokenMembership compares.
struct AdminSid {
  BYTE authority[6];
  DWORD sub[2];
};

// Checks the effective group first, then the supplementary groups. A group entry too large for the
// 16 KiB buffer reads as not a member.
bool InNamedGroup(const char* name) {
  struct group grp;
  struct group* found = nullptr;
  std::vector<char> buffer(16384);
  if (getgrnam_r(name, &grp, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  if (::getegid() == found->gr_gid) return true;
  // A count of 0 only asks for the number of groups. The second call's result bounds the loop, and
  // -1 leaves the loop empty.
  int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = ::getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[size_t(i)] == found->gr_gid) return true;
  return false;
}

}  // namespace

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount,
                              DWORD sub0, DWORD sub1, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                              PSID* sid) {
  // Accepts one to eight sub-authorities but stores only the first two, with sub1 set to 0 when
  // only one is given. The caller releases the result with FreeSid.
  if (!authority || !sid || subAuthorityCount == 0 || subAuthorityCount > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* made = new AdminSid{};
  std::memcpy(made->authority, authority->Value, 6);
  made->sub[0] = sub0;
  made->sub[1] = subAuthorityCount >= 2 ? sub1 : 0;
  *sid = made;
  return TRUE;
}

// Only a null token is accepted. The SID must match kNt with SECURITY_BUILTIN_DOMAIN_RID and
// DOMAIN_ALIAS_RID_ADMINS, and then membership holds for root or a member of sudo, wheel or admin.
// Any other SID gives FALSE, yet the call still succeeds.
BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember) {
  if (token || !sid || !isMember) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* s = static_cast<const AdminSid*>(sid);
  static const BYTE kNt[6] = {0, 0, 0, 0, 0, 5};
  bool admins = std::memcmp(s->authority, kNt, 6) == 0 &&
                s->sub[0] == SECURITY_BUILTIN_DOMAIN_RID && s->sub[1] == DOMAIN_ALIAS_RID_ADMINS;
  *isMember = admins && (::geteuid() == 0 || InNamedGroup("sudo") || InNamedGroup("wheel") ||
                         InNamedGroup("admin"))
                  ? TRUE
                  : FALSE;
  return TRUE;
}

PSID FreeSid(PSID sid) {
  delete static_cast<AdminSid*>(sid);
  return nullptr;
}
