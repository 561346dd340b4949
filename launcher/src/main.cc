// Entry of the Launcher program.
#include <exception>
#include <string>

#include "LauncherApp.h"
#include "QmBase/QmString.h"

int main(int argc, char** argv) {
  WinApiSetArgs(argc, argv);
  // The road returns 0 in every case; an exception from a library ends it
  // the same way, with one debug line, rather than aborting the process.
  try {
    return LauncherMain();
  } catch (const std::exception& e) {
    OutputDebugStringW((L"launcher: " + std::wstring(QMBASE::a2w(e.what(), CP_UTF8))).c_str());
  } catch (...) {
    OutputDebugStringW(L"launcher: unknown exception");
  }
  return 0;
}
