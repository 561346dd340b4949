// Entry of the Launcher program.
#include "LauncherApp.h"

int main(int argc, char** argv) {
  WinApiSetArgs(argc, argv);
  return LauncherMain();
}
