// Shell folder calls.
#pragma once
#include "windows.h"

#define CSIDL_APPDATA 0x001a

// CSIDL_APPDATA is $XDG_DATA_HOME, else $HOME/.local/share.
BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int csidl, BOOL create);
// Creates the whole folder chain; ERROR_SUCCESS, ERROR_ALREADY_EXISTS or errno.
int SHCreateDirectory(HWND owner, LPCWSTR path);
