#include "ApplicationMain.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cwchar>
#include <cwctype>

#include "DownLoader.h"
#include "GlobalManager.h"
#include "IPC.h"
#include "IPCHelper.h"
#include "LogManager.h"
#include "ResMessage.h"
#include "ResourceLocalConfig.h"
#include "ResourceRemoteConfig.h"
#include "ResourceRequestDispatcher.h"
#include "QmBase/Base64.h"
#include "QmBase/DebugHelper.h"
#include "QmBase/EventGlobal.h"
#include "QmBase/FileHelper.h"
#include "QmBase/HttpFile.h"
#include "QmBase/HttpReq.h"
#include "QmBase/JSObject.h"
#include "QmBase/PathHelper.h"
#include "QmBase/QmString.h"
#include "objns/object_namespace.h"
#include "shellapi.h"

namespace {

const wchar_t kFile[] = L"" __FILE__;
const wchar_t kMutexName[] = L"VX_DOWNLOADER_SERVER";
const char kServerName[] = "VX_DOWNLOADER_SERVER";
const char kConfigLoadedEvent[] = "WQEVT_RES_CONFIG_LOAD_OK";

wchar_t Lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// The key's first two characters, ASCII case ignored.
bool KeyIs(const std::wstring& key, const wchar_t* two) {
  return key.size() >= 2 && Lower(key[0]) == two[0] && Lower(key[1]) == two[1];
}

// The same folder, written with either separator and with or without
// trailing or doubled separators.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
  auto canonical = [](const std::wstring& path) {
    std::wstring out;
    for (wchar_t c : path) {
      if (c == L'\\') c = L'/';
      if (c == L'/' && !out.empty() && out.back() == L'/') continue;
      out.push_back(c);
    }
    while (out.size() > 1 && out.back() == L'/') out.pop_back();
    return out;
  };
  return !a.empty() && canonical(a) == canonical(b);
}

// Removes everything below a folder of the downloader's own: files, links
// (never followed) and sub-folders.
void EmptyFolder(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      EmptyFolder(path);
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
}

std::wstring DecodeBase64(const std::wstring& value) {
  std::string bytes = QMBASE::Base64Decode(static_cast<std::string>(QMBASE::w2a(value, 0)));
  return QMBASE::a2w(bytes, 0);
}

}  // namespace

int32_t ReadCmdLineInt(const std::wstring& text) {
  // wcstoll itself saturates at the 64-bit limits.
  long long value = std::wcstoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

ApplicationMain::ApplicationMain() { InitApplicationMain(); }

ApplicationMain::~ApplicationMain() { UnInitApplicationMain(); }

void ApplicationMain::ParseCmdLine() {
  const wchar_t* cmdLine = GetCommandLineW();
  DebugHelper::PrintflogW(L"@@@:", kFile, L"ApplicationMain::ParseCmdLine", L"%s", cmdLine ? cmdLine : L"");
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(cmdLine, &argc);
  if (!argv) return;
  for (int i = 0; i < argc; ++i) {
    std::wstring arg = argv[i] ? argv[i] : L"";
    if (arg.compare(0, 2, L"--") != 0) continue;
    size_t eq = arg.find(L'=');
    if (eq == std::wstring::npos) continue;
    std::wstring key = arg.substr(2, eq - 2);
    std::wstring value = arg.substr(eq + 1);
    if (KeyIs(key, L"id")) {
      m_vecIds.push_back(value);
    } else if (KeyIs(key, L"ch")) {
      m_iCha = ReadCmdLineInt(value);
    } else if (KeyIs(key, L"ma")) {
      m_uMaxIdleMs = static_cast<uint32_t>(ReadCmdLineInt(value));
    } else if (KeyIs(key, L"re")) {
      m_strRemoteUrl = DecodeBase64(value);
      DebugHelper::PrintflogW(L"@@@:", kFile, L"ApplicationMain::ParseCmdLine", L"[remote:%s]", m_strRemoteUrl.c_str());
    } else if (KeyIs(key, L"lo")) {
      std::wstring folder = DecodeBase64(value);
      DebugHelper::PrintflogW(L"@@@:", kFile, L"ApplicationMain::ParseCmdLine", L"[local:%s]", folder.c_str());
      PathHelper::pathFormat(folder);
      m_strLocalDir = folder + L"downloader/";
      m_strLogDir = m_strLocalDir + L"log/";
      m_strTmpDir = m_strLocalDir + L"tmp/";
    }
  }
  LocalFree(argv);
}

bool ApplicationMain::InitApplicationMain() {
  ParseCmdLine();

  m_hMutex = CreateMutexW(nullptr, TRUE, kMutexName);
  const DWORD err = GetLastError();
  if (!m_hMutex || err == ERROR_ALREADY_EXISTS) {
    if (!m_hMutex) ReportRefusedRuntimeFolder();
    TransferTasksToRunning();
    m_bQuit = true;
    return false;
  }

  ApplySettings();
  GlobalManager* settings = GlobalManager::GetInstance();
  LogManager::GetInstance()->InitLogger();
  // What earlier runs left in the temporary folder (interrupted or failed
  // downloads, one folder per resource) goes before any download starts.
  EmptyFolder(QMBASE::w2a(settings->getLocalDownloadTempRelPath(), 0));
  EventGlobal::initEvent(0);
  IPCHelper::GetInstance()->init();
  EventGlobal::connectEvent(kConfigLoadedEvent,
                            DM::DMDelegate(ResourceRequestDispatcher::GetInstance(),
                                           &ResourceRequestDispatcher::OnRemoteConfigLoaded),
                            -1);
  ResourceRemoteConfig::GetInstance()->Request();
  ResourceLocalConfig::GetInstance()->Load();
  DebugHelper::PrintflogW(L"@@@:", kFile, L"ApplicationMain::InitApplicationMain", L"%s", L"VXDL: 初始化成功");
  DeleteExpiredRes();
  for (const auto& id : m_vecIds) ResourceRequestDispatcher::GetInstance()->HandleRequest(m_iCha, id);
  LOG_INFO(L"初始化成功");
  return true;
}

void ApplicationMain::ApplySettings() {
  GlobalManager* settings = GlobalManager::GetInstance();
  settings->InitGlobalManager();
  if (!m_strRemoteUrl.empty()) settings->m_strRemoteConfigUrl = m_strRemoteUrl;
  if (!m_strLocalDir.empty()) settings->m_strLocalConfigPath = m_strLocalDir;
  if (!m_strLogDir.empty()) settings->m_strDownloadLogPath = m_strLogDir;
  if (!m_strTmpDir.empty()) settings->m_strDownloadTempPath = m_strTmpDir;
}

void ApplicationMain::ReportRefusedRuntimeFolder() {
  const std::string problem = objns::RuntimeFolderProblem();
  if (problem.empty()) return;
  const std::wstring text = QMBASE::a2w(problem, CP_UTF8);
  // The debug output gets the same line from the IPC library once the
  // hand-over below fails to connect; the log gets it here. No instance can
  // serve, so no other one writes it down: the log is opened for this line
  // (and closed by the shutdown). The local record is neither loaded nor
  // saved.
  ApplySettings();
  LogManager::GetInstance()->InitLogger();
  LOG_ERROR(L"%s", text.c_str());
}

void ApplicationMain::TransferTasksToRunning() {
  IPC_HostHandle host = IPC_Connect(MODE_CLIENT, kServerName);
  if (!host) {
    DebugHelper::FmtDebugOut(L"VXDL: IPC_Connect fail ");
    return;
  }
  for (const auto& id : m_vecIds) {
    JSObject inner(0);
    inner[L"id"] = id;
    std::wstring content;
    inner.jsonWrite(content);
    JSObject envelope(0);
    envelope[L"message_id"] = static_cast<int>(MSGID_RES_DOWNLOAD_REQ);
    envelope[L"content"] = content;
    std::wstring text;
    envelope.jsonWrite(text);
    std::string bytes = QMBASE::w2a(text, 65001);
    DebugHelper::FmtDebugOut(L"VXDL: 将任务转移到已启动的下载器 %s", text.c_str());
    IPC_Send(IPC_SERVER_ID, &bytes[0], static_cast<unsigned>(bytes.size()));
  }
  IPC_ShutDown(host);
}

bool ApplicationMain::DeleteExpiredRes() {
  std::vector<RemoteResItem> expired;
  ResourceRemoteConfig::GetInstance()->GetExpiredRes(expired);
  for (const auto& item : expired) {
    // The id names the folder below the item's path; an id that is not a
    // single name could reach another folder.
    if (!IsPlainName(item.id) || !HasNoParentRef(item.path)) continue;
    std::wstring dir = item.GetFullDir();
    // Only a folder that this downloader installed the id in: the list alone
    // cannot name a folder to empty.
    std::wstring recorded;
    if (!ResourceLocalConfig::GetInstance()->GetRecordedDir(item.id, recorded) || !SameFolder(recorded, dir))
      continue;
    if (!PathHelper::pathExist(dir)) continue;
    std::vector<std::wstring> files;
    FileHelper::ListFiles(dir, files);
    for (const auto& file : files) {
      if (!DeleteFileW(file.c_str())) MoveFileExW(file.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
  }
  return true;
}

bool ApplicationMain::IsNeedQuit() {
  DownLoader* downloader = DownLoader::GetInstance();
  size_t active = downloader->GetDownloadingCount();
  bool busy = downloader->IsBusy();
  if (active > 0 || busy) {
    m_uIdleMs = 0;
  } else {
    m_uIdleMs += 1000;
    if (m_uIdleMs > m_uMaxIdleMs) {
      DebugHelper::PrintflogW(L"@@@:", kFile, L"ApplicationMain::IsNeedQuit", L"VXDL: 下载器空闲时间超过 %u ms自动退出",
                              m_uIdleMs);
      LOG_INFO(L"下载器空闲时间超过 %u ms自动退出", m_uIdleMs);
      m_bQuit = true;
    }
  }
  return m_bQuit;
}

bool ApplicationMain::UnInitApplicationMain() {
  if (m_hMutex) {
    CloseHandle(m_hMutex);
    m_hMutex = nullptr;
  }
  EventGlobal::uninitEvent(0);
  EventGlobal::removeEventIfThis(ResourceRequestDispatcher::GetInstance());
  ResourceRemoteConfig::GetInstance()->ReleaseRequest();
  // A process that handed its ids over never loaded the record: it has none
  // to save, and must not write an empty one over the running instance's.
  if (ResourceLocalConfig::GetInstance()->IsLoaded()) ResourceLocalConfig::GetInstance()->Save();
  IPCHelper::GetInstance()->uninit();
  LogManager::GetInstance()->UnInitLogger();
  StopHttpReq(true);
  StopHttpFileService(true);
  m_bQuit = true;
  return true;
}
