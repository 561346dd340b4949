#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

// An integer of the command line: signed decimal text with leading blanks and
// a sign allowed, read up to the first character that is not a digit; 0 when
// no number leads. Values past the 32-bit range saturate at its limits.
int32_t ReadCmdLineInt(const std::wstring& text);

// The downloader process from start-up to shutdown: command line, single
// instance, start-up sequence, idle rule and shutdown sequence. The
// constructor starts the work; the destructor shuts down.
class ApplicationMain {
 public:
  ApplicationMain();
  ~ApplicationMain();
  ApplicationMain(const ApplicationMain&) = delete;
  ApplicationMain& operator=(const ApplicationMain&) = delete;

  // False when another instance runs (the ids were handed to it).
  bool InitApplicationMain();
  bool UnInitApplicationMain();
  // One idle question, asked once a second; true once the process is to end.
  bool IsNeedQuit();
  void ParseCmdLine();
  void TransferTasksToRunning();
  // Deletes the files of every resource the remote list marks expired, in
  // the folders the local record says this downloader installed them in;
  // true.
  static bool DeleteExpiredRes();

 private:
  // The settings of start-up: built-in defaults, then the command line's
  // folders and URL.
  void ApplySettings();
  // After the mutex could not be made: when the runtime folder is refused,
  // the log says which folder, why and how to fix it (the debug output hears
  // it from the IPC library).
  void ReportRefusedRuntimeFolder();

  HANDLE m_hMutex = nullptr;
  bool m_bQuit = false;
  uint32_t m_uIdleMs = 0;
  uint32_t m_uMaxIdleMs = 5000;
  std::vector<std::wstring> m_vecIds;
  int m_iCha = 0;
  std::wstring m_strRemoteUrl;
  std::wstring m_strLocalDir;
  std::wstring m_strTmpDir;
  std::wstring m_strLogDir;
};
