// LauncherApp::ForwardToClient and the road that calls it: the only Launcher
// code that needs the IPC module's definitions, so kept apart from the rest.
#include "CmdLineParams.h"
#include "IPC.h"
#include "LauncherApp.h"
#include "QmBase/QmString.h"

bool LauncherApp::ForwardToClient(std::wstring uid) {
  std::wstring channel = ClientChannelName(g_CmdLineParams.GetParam(L"-oemid"), uid);
  std::string name = QMBASE::w2a(channel, CP_UTF8);
  IPC_HostHandle host = IPC_Connect(MODE_CLIENT, name.c_str());
  if (g_CmdLineParams.HasParam(L"-msg")) {
    std::string text = QMBASE::w2a(g_CmdLineParams.GetParam(L"-msg"), CP_UTF8);
    // The text goes with its terminating NUL; an empty text is not sent.
    if (!text.empty()) IPC_Send(host, IPC_SERVER_ID, &text[0], unsigned(text.size() + 1));
  } else {
    std::string text = BuildForwardLaunchText();
    IPC_Send(host, IPC_SERVER_ID, &text[0], unsigned(text.size() + 1));
  }
  IPC_ShutDown(host);
  return true;
}

int LauncherMain() {
  OutputDebugStringW(L"start launcher");
  LauncherApp app;
  g_CmdLineParams.Parse(GetCommandLineW());
  if (app.AcquireLauncherMutex()) {
    OutputDebugStringW(L"launcher is exits, return");
  } else {
    std::wstring uid = g_CmdLineParams.GetParam(L"-uid");
    if (app.IsClientRunning(uid)) {
      OutputDebugStringW(L"user launcher is exit, start ravezo.exe");
      app.ForwardToClient(uid);
    } else {
      OutputDebugStringW(L"user not exit, new start ravezo.exe");
      app.StartNewClient();
    }
  }
  app.CloseLauncherMutex();
  return 0;
}
