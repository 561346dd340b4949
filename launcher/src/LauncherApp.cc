/*
 * Starts the game client for the launcher. It names mutexes from the OEM id and user id to tell
 * whether a launcher or client already runs, finds the client program through Version.ini, and
 * starts it with the command line built by g_CmdLineParams. That store must already hold "-oemid"
 * when the mutex methods run. The file also relaunches the launcher elevated, checks
 * Administrators membership, and finds the portal window by its title prefix. m_hMutex holds the
 * launcher mutex from AcquireLauncherMutex until CloseLauncherMutex or destruction.
 */
#include "LauncherApp.h"

#include <json/json.h>

#include <cwchar>
#include <sstream>

#include "CmdLineParams.h"
#include "QmBase/QmString.h"
#include "objns/object_namespace.h"
#include "shellapi.h"
#include "shlwapi.h"

const wchar_t kProductDisplayName[] = L"Orvane游戏大厅";

namespace {

const wchar_t kClientProgram[] = L"OrvaneGame.exe";
// The platform takes at most 32767 characters of command line.
constexpr size_t kCommandLineBuffer = 32768;

// When non-empty, OwnProgramPath returns this instead of the real module path, so tests can place
// the program anywhere.
std::wstring g_ownPathOverride;

std::wstring OwnFolder() {
  std::wstring folder = LauncherApp::OwnProgramPath();
  // Strips the file name, e.g. "C:\g\launcher.exe" becomes "C:\g".
  PathRemoveFileSpecW(folder);
  return folder;
}

std::wstring LowerAscii(std::wstring text) {
  for (auto& c : text)
    if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
  return text;
}

// A mutex that could not be made: when the runtime folder that holds it is
// refused (whatever error that gave), the debug output says which folder, why
// and how to fix it, once. A "Global\" name lives there only when
// ORVANE_RUNTIME_DIR chooses the folder; else it is machine-wide and no
// folder is looked at (or made).
void ReportRefusedRuntimeFolder(const std::wstring& name) {
  static bool reported = false;
  if (reported) return;
  if (name.compare(0, 7, L"Global\\") == 0 && !objns::RuntimeFolderChosen()) return;
  const std::string problem = objns::RuntimeFolderProblem();
  if (problem.empty()) return;
  reported = true;
  OutputDebugStringW(std::wstring(QMBASE::a2w(problem, CP_UTF8)).c_str());
}

}  // namespace

std::string BuildForwardLaunchText() {
  Json::Value root(Json::objectValue);
  // These are fixed fields; FastWriter emits them as one compact line ending in a newline.
  root["message_id"] = 65537;
  root["content"] = true;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // FastWriter is deprecated in jsoncpp, so the warning is silenced for these lines only.
  Json::FastWriter writer;
  return writer.write(root);
#pragma GCC diagnostic pop
}

std::wstring LauncherMutexName(const std::wstring& oemId) {
  // E.g. OEM id "7" gives "Global\jxlaunchermutex-7", one name per OEM id.
  return L"Global\\jxlaunchermutex-" + oemId;
}

std::wstring ClientChannelName(const std::wstring& oemId, const std::wstring& uid) {
  std::wstring name = L"Orvanegame-" + oemId;
  // An empty uid leaves out the user part: "Orvanegame-7" rather than "Orvanegame-7-42".
  if (!uid.empty()) name += L"-" + uid;
  return name;
}

std::wstring ClientMutexName(const std::wstring& oemId, const std::wstring& uid) {
  // This is the client channel name with a "Global\" prefix.
  return L"Global\\" + ClientChannelName(oemId, uid);
}

LauncherApp::LauncherApp() : m_hMutex(nullptr) {}

LauncherApp::~LauncherApp() { CloseLauncherMutex(); }

std::wstring LauncherApp::OwnProgramPath() {
  if (!g_ownPathOverride.empty()) return g_ownPathOverride;
  wchar_t path[4096] = {};
  // n is the count of characters copied, so no trailing zeros are kept; a path longer than the
  // buffer comes back cut.
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  return std::wstring(path, n);
}

void LauncherApp::SetOwnProgramPathForTesting(const std::wstring& path) {
  g_ownPathOverride = path;
}

bool LauncherApp::AcquireLauncherMutex() {
  std::wstring name = LauncherMutexName(g_CmdLineParams.GetParam(L"-oemid"));
  // The call asks for ownership. GetLastError is read at once because it tells whether the name
  // already existed.
  m_hMutex = CreateMutexW(nullptr, TRUE, name.c_str());
  DWORD err = GetLastError();
  // Another launcher already made the mutex: this one drops its handle and returns true to say so.
  if (m_hMutex && err == ERROR_ALREADY_EXISTS) {
    CloseHandle(m_hMutex);
    m_hMutex = nullptr;
    return true;
  }
  if (!m_hMutex) ReportRefusedRuntimeFolder(name);
  // false covers both a new mutex, which stays owned in m_hMutex, and a failed creation.
  return false;
}

bool LauncherApp::IsClientRunning(std::wstring uid) {
  std::wstring name = ClientMutexName(g_CmdLineParams.GetParam(L"-oemid"), uid);
  OutputDebugStringW((L"Mutex: " + name).c_str());
  // The probe does not take ownership and is closed at once, so it never keeps the name alive; a
  // creation failure counts as not running.
  HANDLE probe = CreateMutexW(nullptr, FALSE, name.c_str());
  DWORD err = GetLastError();
  if (!probe) {
    ReportRefusedRuntimeFolder(name);
    return false;
  }
  bool running = err == ERROR_ALREADY_EXISTS;
  if (running) OutputDebugStringW((L"Mutex: " + name + L" -- ALREADY_EXISTS").c_str());
  CloseHandle(probe);
  return running;
}

void LauncherApp::StartNewClient() {
  std::wstring path;
  // With no client found, StartClient falls back to the default program in the launcher's folder.
  if (FindClientExe(path))
    StartClient(path);
  else
    StartClient(std::wstring());
}

void LauncherApp::CloseLauncherMutex() {
  if (m_hMutex) {
    CloseHandle(m_hMutex);
    m_hMutex = nullptr;
  }
}

bool LauncherApp::FindClientExe(std::wstring& path) {
  path.clear();
  std::wstring folder = OwnFolder();
  std::wstring ini = folder;
  PathAppendW(ini, L"Version.ini");
  // Version.ini is looked for next to the launcher, then one folder up; folder ends as whichever
  // one holds it.
  if (!PathFileExistsW(ini.c_str())) {
    PathRemoveFileSpecW(folder);
    ini = folder;
    PathAppendW(ini, L"Version.ini");
    if (!PathFileExistsW(ini.c_str())) {
      // Only a missing ini is shown to the user; a missing key or program fails silently.
      MessageBoxW(nullptr, L"Can not find version.ini!!", L"", MB_ICONINFORMATION);
      return false;
    }
  }
  wchar_t version[128] = {};
  // NewVersion names a subfolder, e.g. "2.1" gives folder\2.1\OrvaneGame.exe.
  if (GetPrivateProfileStringW(L"Orvanegame", L"NewVersion", L"", version, 128, ini.c_str()) == 0)
    return false;
  std::wstring exe = folder;
  PathAppendW(exe, version);
  PathAppendW(exe, kClientProgram);
  if (!PathFileExistsW(exe.c_str())) return false;
  path = exe;
  return true;
}

void LauncherApp::StartClient(const std::wstring& path) {
  std::wstring cmd = g_CmdLineParams.BuildClientCmdLine();
  std::wstring app, dir;
  if (!path.empty() && PathFileExistsW(path.c_str())) {
    app = path;
    dir = path;
    PathRemoveFileSpecW(dir);
  } else {
    dir = OwnFolder();
    // This fallback is not checked for existence; CreateProcessW reports a missing file.
    app = dir + L"/" + kClientProgram;
  }
  BOOL started = FALSE;
  DWORD err = 0;
  // A longer command line cannot be passed on whole: refuse it rather than cut it.
  if (cmd.size() >= kCommandLineBuffer) {
    err = E2BIG;
  } else {
    // CreateProcessW may write into its command line, so it gets a writable copy. The zero fill
    // leaves a terminator after cmd.
    std::vector<wchar_t> buffer(kCommandLineBuffer, L'\0');
    std::wmemcpy(buffer.data(), cmd.c_str(), cmd.size());
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    started = CreateProcessW(app.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             dir.c_str(), &si, &pi);
    if (started) {
      // The launcher does not wait for the client, so both handles are released at once.
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    } else {
      err = GetLastError();
    }
  }
  std::wstringstream text;
  text << L"launcher/启动" << kProductDisplayName;
  if (started)
    text << L"成功";
  else
    text << L"失败/" << err;
  // The outcome goes to the debug output, with the error code on failure.
  OutputDebugStringW(text.str().c_str());
}

void LauncherApp::StartNewClientWithDeveva(const std::wstring& value) {
  // These are appended after any arguments already collected.
  m_vecArgs.push_back(L"-deveva");
  m_vecArgs.push_back(value);
  StartNewClient();
}

void LauncherApp::StartNewClientWithOwnArgs() {
  CollectCommandLineArgs();
  StartNewClient();
}

void LauncherApp::CollectCommandLineArgs() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv && count >= 1) {
    std::wstring own = OwnProgramPath();
    std::wstring fileName = LowerAscii(PathFindFileNameW(own.c_str()));
    std::wstring first = LowerAscii(argv[0]);
    // argv[0] is kept only when it does not contain the launcher's own file name. E.g.
    // "C:\g\Launcher.exe" contains "launcher.exe" and is dropped.
    if (first.find(fileName) == std::wstring::npos) m_vecArgs.push_back(argv[0]);
    for (int i = 1; i < count; ++i) m_vecArgs.push_back(argv[i]);
  }
  LocalFree(argv);
}

std::wstring LauncherApp::ArgsToCommandLine() const {
  // With no arguments, "-scmd" "default" is used.
  if (m_vecArgs.empty()) return L"\"-scmd\" \"default\"";
  std::wstring line;
  for (const auto& arg : m_vecArgs) {
    // Empty arguments are dropped; every other one is put in double quotes after a space.
    if (arg.empty()) continue;
    line += L" \"" + arg + L"\"";
  }
  return line;
}

bool LauncherApp::RelaunchElevated(const std::wstring& args) {
  std::wstring parameters = args + L"\"-scmd\" \"-Admin\"";
  std::wstring own = OwnProgramPath();
  std::wstring folder = OwnFolder();
  // The "runas" verb asks the shell to start the program elevated, in the launcher's folder.
  HINSTANCE result = ShellExecuteW(nullptr, L"runas", own.c_str(), parameters.c_str(),
                                   folder.c_str(), SW_SHOW);
  // ShellExecuteW signals success with a value above 32.
  return reinterpret_cast<intptr_t>(result) > 32;
}

bool IsUserAdmin() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  // This builds the SID of the built-in Administrators group.
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                0, 0, 0, 0, 0, &admins))
    return false;
  BOOL member = FALSE;
  // A null token checks the caller's own token. A group present only for deny does not count, so
  // an unelevated administrator reads false.
  bool result = CheckTokenMembership(nullptr, admins, &member) && member;
  // A SID from AllocateAndInitializeSid must be released with FreeSid.
  FreeSid(admins);
  return result;
}

namespace {

struct WindowSearch {
  std::wstring prefix;
  HWND found = nullptr;
};

BOOL CheckPortalWindow(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  // Titles up to 8191 characters fit, and the zero fill keeps the buffer terminated if nothing is
  // written.
  std::vector<wchar_t> title(8192, L'\0');
  GetWindowTextW(window, title.data(), int(title.size()));
  if (std::wcsncmp(title.data(), search->prefix.c_str(), search->prefix.size()) == 0) {
    search->found = window;
    // Returning FALSE stops EnumWindows at the first window whose title starts with the prefix.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND FindPortalWindow() {
  WindowSearch search;
  // Titles must begin with the product display name followed by "-"; found stays null when no
  // window matches.
  search.prefix = std::wstring(kProductDisplayName) + L"-";
  EnumWindows(CheckPortalWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}
