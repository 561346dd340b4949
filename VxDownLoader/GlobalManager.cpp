/*
 * Keeps the process-wide settings singleton. InitGlobalManager fills the process id, the
 * remote-list URL and the AppData-based folders while holding m_lock. The getters return copies of
 * the stored strings, and three of them write the value to the debug log first. The getters take
 * no lock, so the settings must be filled before other threads read them.
 */
#include "GlobalManager.h"

#include <unistd.h>

#include <cstdlib>

#include "QmBase/DebugHelper.h"
#include "QmBase/PathHelper.h"
#include "QmBase/QmString.h"

const wchar_t kDefaultRemoteConfigUrl[] = L"http://download.orvane.example/vun/xml/cefresource.xml";

GlobalManager* GlobalManager::GetInstance() {
  static GlobalManager instance;
  return &instance;
}

bool GlobalManager::InitGlobalManager() {
  DM::DMAutoLock guard(&m_lock);
  m_dwProcessId = static_cast<uint32_t>(::getpid());
  const char* url = std::getenv("VXDL_REMOTE_CONFIG_URL");
  // An unset or empty variable falls back to the built-in URL; a set one is converted by a2w with
  // code page 0 before it is stored.
  m_strRemoteConfigUrl = (url && *url) ? static_cast<std::wstring>(QMBASE::a2w(url, 0)) : kDefaultRemoteConfigUrl;
  m_strAppdataPath = PathHelper::GetAppdataPath(L"");
  m_strLocalConfigPath = PathHelper::GetAppdataPath(L"\\kestra\\vxcommonservice\\downloader\\");
  m_strDownloadTempPath = PathHelper::GetAppdataPath(L"\\kestra\\vxcommonservice\\downloader\\tmp\\");
  m_strDownloadLogPath = PathHelper::GetAppdataPath(L"\\kestra\\vxcommonservice\\downloader\\log\\");
  m_bInited = true;
  return true;
}

std::wstring GlobalManager::getLocalDownloadTempRelPath() const {
  DebugHelper::PrintflogW(L"@@@:", L"" __FILE__, L"GlobalManager::getLocalDownloadTempRelPath", L"%s",
                          m_strDownloadTempPath.c_str());
  return m_strDownloadTempPath;
}

std::wstring GlobalManager::getLocalDownloadLogRelPath() const {
  DebugHelper::PrintflogW(L"@@@:", L"" __FILE__, L"GlobalManager::getLocalDownloadLogRelPath", L"%s",
                          m_strDownloadLogPath.c_str());
  return m_strDownloadLogPath;
}

std::wstring GlobalManager::GetLocalConfigRelPath() const {
  DebugHelper::PrintflogW(L"@@@:", L"" __FILE__, L"GlobalManager::GetLocalConfigRelPath", L"%s",
                          m_strLocalConfigPath.c_str());
  return m_strLocalConfigPath;
}

std::wstring GlobalManager::GetRemoteConfigUrl() const { return m_strRemoteConfigUrl; }
