// Entry of the resource downloader: no window, no message loop. The main
// thread starts the work, asks once a second whether to quit, and shuts down.
#include <chrono>
#include <thread>

#include "ApplicationMain.h"
#include "CrashDump.h"
#include "ThreadGuard.h"
#include "windows.h"

int main(int argc, char** argv) {
  WinApiSetArgs(argc, argv);
  InstallCrashDumpHandler();
  RunGuarded(L"main", [] {
    ApplicationMain app;
    while (!app.IsNeedQuit()) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  });
  return 0;
}
