// Top-level windows and their titles through X11, when a display opens.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "WinInternal.h"

namespace {

// The display of the enumeration under way on this thread, so that the
// callback's GetWindowTextW reads through it.
thread_local Display* t_display = nullptr;

// Returning 0 lets Xlib carry on after errors, such as a window that vanished mid-enumeration,
// instead of the default handler ending the process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

Window ToWindow(HWND hwnd) { return Window(reinterpret_cast<uintptr_t>(hwnd)); }

// Prefers _NET_WM_NAME as UTF8_STRING in 8-bit format; the 65536 limit is counted in 32-bit units.
// Falls back to WM_NAME when that property is absent or empty.
std::string ReadTitle(Display* display, Window window) {
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, netName, 0, 65536, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data && type == utf8 && format == 8) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  if (!title.empty()) return title;
  XTextProperty prop;
  if (XGetWMName(display, window, &prop) && prop.value) {
    if (prop.encoding == XA_STRING) {
      // Latin-1: every byte is its own code point.
      for (unsigned long i = 0; i < prop.nitems; ++i) {
        unsigned char c = prop.value[i];
        if (c < 0x80) {
          title.push_back(char(c));
        } else {
          // Example: byte 0xE9 becomes C3 A9.
          title.push_back(char(0xC0 | (c >> 6)));
          title.push_back(char(0x80 | (c & 0x3F)));
        }
      }
    } else {
      // Other encodings are copied byte for byte.
      title.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
    }
    XFree(prop.value);
  }
  return title;
}

std::vector<Window> TopLevelWindows(Display* display) {
  std::vector<Window> windows;
  Window root = DefaultRootWindow(display);
  // With a window manager its client list names the application windows.
  Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", True);
  // With only-if-exists True, the atom is None when no client ever created it, and the property
  // read is skipped.
  if (clientList != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, clientList, 0, 65536, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32) {
      auto* list = reinterpret_cast<unsigned long*>(data);
      windows.assign(list, list + count);
    }
    if (data) XFree(data);
    if (!windows.empty()) return windows;
  }
  Window rootReturn = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Without a client list, the root's direct children are taken instead.
  if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) && children) {
    windows.assign(children, children + count);
    XFree(children);
  }
  return windows;
}

}  // namespace

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;  // no display: there are no windows
  }
  auto previousHandler = XSetErrorHandler(IgnoreXError);
  // The outer display is restored afterwards, so a nested enumeration from within a callback
  // leaves the outer one usable.
  Display* outer = t_display;
  t_display = display;
  std::vector<Window> windows = TopLevelWindows(display);
  for (Window w : windows)
    if (!proc(reinterpret_cast<HWND>(uintptr_t(w)), param)) break;
  t_display = outer;
  XSetErrorHandler(previousHandler);
  XCloseDisplay(display);
  // TRUE also when the callback stopped the enumeration early.
  return TRUE;
}

int GetWindowTextW(HWND window, LPWSTR text, int maxCount) {
  if (!text || maxCount <= 0) return 0;
  // The buffer holds an empty string on every later return path.
  text[0] = L'\0';
  if (!window) return 0;
  Display* display = t_display;
  bool own = false;
  // Outside an enumeration, a display is opened and closed just for this call.
  if (!display) {
    display = XOpenDisplay(nullptr);
    if (!display) return 0;
    own = true;
  }
  auto previousHandler = own ? XSetErrorHandler(IgnoreXError) : nullptr;
  std::wstring title = winapi_internal::FromUtf8(ReadTitle(display, ToWindow(window)));
  if (own) {
    XSetErrorHandler(previousHandler);
    XCloseDisplay(display);
  }
  // Cuts the title to maxCount - 1 units: maxCount 4 with "Hello" gives "Hel" and returns 3.
  if (title.size() > size_t(maxCount - 1)) title.resize(size_t(maxCount - 1));
  std::wmemcpy(text, title.c_str(), title.size() + 1);
  return int(title.size());
}
