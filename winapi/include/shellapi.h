// Starting programs through the shell.
#pragma once
#include "windows.h"

typedef void* HINSTANCE;
#define SW_SHOW 5

// Only the verb "runas" is known: the program runs through pkexec when that is
// installed, and the call returns once pkexec has ended. A value above 32
// means it ran; 32 or less that it could not be started or was declined.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, int showCommand);
