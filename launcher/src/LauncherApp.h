// The Launcher's one pass: one launcher per OEM id, then either notify the
// running game client or find and start a new one.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

// The product's display name, used in debug texts and window titles.
extern const wchar_t kProductDisplayName[];

// The application envelope sent to a running client when there is no "-msg":
// {"message_id":65537,"content":true} written by Json::FastWriter.
std::string BuildForwardLaunchText();

// Names derived from the OEM id and user id (no escaping, no case change).
std::wstring LauncherMutexName(const std::wstring& oemId);
std::wstring ClientMutexName(const std::wstring& oemId, const std::wstring& uid);
std::wstring ClientChannelName(const std::wstring& oemId, const std::wstring& uid);

class LauncherApp {
 public:
  LauncherApp();
  ~LauncherApp();
  LauncherApp(const LauncherApp&) = delete;
  LauncherApp& operator=(const LauncherApp&) = delete;

  // True when another process holds this OEM id's launcher mutex (then this
  // launcher holds nothing); otherwise the mutex is held until closed.
  bool AcquireLauncherMutex();
  bool IsClientRunning(std::wstring uid);
  // Sends the forward message to the running client; always true.
  bool ForwardToClient(std::wstring uid);
  void StartNewClient();
  void CloseLauncherMutex();

  // Finds OrvaneGame.exe through Version.ini in the own folder or its parent.
  bool FindClientExe(std::wstring& path);
  // Starts the client from `path`, or from the own folder when `path` names
  // no file; writes the success or failure debug text.
  void StartClient(const std::wstring& path);

  void StartNewClientWithDeveva(const std::wstring& value);
  void StartNewClientWithOwnArgs();
  void CollectCommandLineArgs();
  std::wstring ArgsToCommandLine() const;
  bool RelaunchElevated(const std::wstring& args);

  // The Launcher's own program path; tests may point it elsewhere.
  static std::wstring OwnProgramPath();
  static void SetOwnProgramPathForTesting(const std::wstring& path);

 private:
  std::vector<std::wstring> m_vecArgs;
  HANDLE m_hMutex;
};

// Whether the user belongs to the administrators (uid 0 or an admin group).
bool IsUserAdmin();
// The first top-level window whose title starts with the product display
// name and "-"; null when there is none or no display.
HWND FindPortalWindow();

// The Launcher road; returns the process exit code (always 0).
int LauncherMain();
