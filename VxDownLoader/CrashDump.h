#pragma once

#include <signal.h>

// Installs WriteCrashDump for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT.
// Everything the handler needs (temporary folder, time-zone offset, the
// dump number, an alternate signal stack) is prepared here, so the handler
// itself makes only async-signal-safe calls. True when all five handlers
// are in place. Call it once, early in the program's entry.
bool InstallCrashDumpHandler();

// The handler: writes "VxDownLoader_YYYYMMDDhhmmss_N.dmp" into the temporary
// folder ($TMPDIR, else /tmp), replacing a file of that name: the signal, its
// code and fault address, the crashing thread's registers, a backtrace and
// the process's memory map. Then the process ends with the signal's default
// action. No dump is written when the folder and name do not fit a path or
// the file cannot be created.
void WriteCrashDump(int sig, siginfo_t* info, void* context);
