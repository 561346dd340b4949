/*
 * Tests FindPortalWindow and GetWindowTextW against real X11 windows. The first test clears
 * DISPLAY and expects null. The fixture starts its own Xvfb, learns the display number through a
 * pipe, points DISPLAY at it and opens a connection of its own. MakeWindow then creates mapped
 * windows whose titles sit in _NET_WM_NAME. The last test checks that only a title starting with
 * the name and a "-" is found, and that titles are returned both whole and cut short.
 */
#include <gtest/gtest.h>
// X11 after gtest: its macros (None, Bool) clash with gtest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "LauncherApp.h"
#include "sanitizer.h"

extern char** environ;

namespace {

TEST(FindPortalWindow, NullWithoutADisplay) {
  unsetenv("DISPLAY");
  EXPECT_EQ(FindPortalWindow(), nullptr);
}

// A private Xvfb server on a display number it picks itself.
class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                          "320x240x24", nullptr};
    ASSERT_EQ(posix_spawn(&pid_, "/usr/bin/Xvfb", nullptr, nullptr,
                          const_cast<char**>(argv), environ),
              0);
    // The parent closes its copy of the write end, so the read below meets end of file if Xvfb
    // exits without writing, instead of blocking forever.
    close(fds[1]);
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    char c;
    // Bounds the wait for the display number; SIGALRM's default action ends the test process if
    // Xvfb never answers.
    alarm(testsupport::ScaledSeconds(30));
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    alarm(0);
    close(fds[0]);
    ASSERT_FALSE(number.empty());
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    x_ = XOpenDisplay(display_.c_str());
    ASSERT_NE(x_, nullptr);
  }
  void TearDown() override {
    if (x_) XCloseDisplay(x_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    unsetenv("DISPLAY");
  }

  Window MakeWindow(const std::string& utf8Title) {
    Window w = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 10, 10, 0, 0, 0);
    XChangeProperty(x_, w, XInternAtom(x_, "_NET_WM_NAME", False),
                    XInternAtom(x_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8Title.data()),
                    int(utf8Title.size()));
    XMapWindow(x_, w);
    // Makes sure the server has the window and its title before the next lookup queries it.
    XSync(x_, False);
    return w;
  }

  pid_t pid_ = -1;
  std::string display_;
  Display* x_ = nullptr;
};

TEST_F(XvfbTest, FindsTheWindowWhoseTitleStartsWithTheProductName) {
  MakeWindow("Orvane游戏大厅");          // no "-": not the portal
  MakeWindow("Other-Orvane游戏大厅-x");  // the name must lead
  EXPECT_EQ(FindPortalWindow(), nullptr);
  Window portal = MakeWindow("Orvane游戏大厅-大厅");
  HWND found = FindPortalWindow();
  // The handle is the X window id turned into a pointer.
  EXPECT_EQ(found, reinterpret_cast<HWND>(uintptr_t(portal)));
  wchar_t title[64];
  // Six Latin letters, four CJK characters, "-" and two more make 13 wide characters, counted
  // without the NUL.
  EXPECT_EQ(GetWindowTextW(found, title, 64), 13);
  EXPECT_STREQ(title, L"Orvane游戏大厅-大厅");
  // A buffer of 8 holds 7 characters and the NUL, so the title is cut after its seventh character.
  EXPECT_EQ(GetWindowTextW(found, title, 8), 7);
  EXPECT_STREQ(title, L"Orvane游");
}

}  // namespace
