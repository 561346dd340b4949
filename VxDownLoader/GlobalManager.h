#pragma once

#include <cstdint>
#include <string>

#include "RuDede/DMLock.h"

// The built-in URL of the remote resource list. The environment variable
// VXDL_REMOTE_CONFIG_URL, when set and not empty, replaces it (for test
// servers and staging hosts); a "remote" option on the command line still
// wins over both.
extern const wchar_t kDefaultRemoteConfigUrl[];

// The downloader's settings: the remote-list URL and its folders. Filled at
// start-up (InitGlobalManager, then the command line's overrides) and only
// read afterwards, from any thread, without a lock. Folders use "/" and end
// in "/".
class GlobalManager {
 public:
  static GlobalManager* GetInstance();

  // Fills the built-in defaults; always true.
  bool InitGlobalManager();

  std::wstring getLocalDownloadTempRelPath() const;
  std::wstring getLocalDownloadLogRelPath() const;
  std::wstring GetLocalConfigRelPath() const;
  std::wstring GetRemoteConfigUrl() const;

  bool m_bInited = false;
  std::wstring m_strRemoteConfigUrl;
  std::wstring m_strAppdataPath;
  std::wstring m_strLocalConfigPath;   // download root, holds ResourceCfg.xml
  std::wstring m_strDownloadTempPath;  // files being downloaded
  std::wstring m_strDownloadLogPath;   // log files
  uint32_t m_dwProcessId = 0;
  DM::DMLock m_lock;  // serialises InitGlobalManager

 private:
  GlobalManager() = default;
};
