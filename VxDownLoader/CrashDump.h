#pragma once

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

// Installs WriteCrashDump for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT.
// Everything the handler needs (temporary folder, time-zone offset, the
// dump number, an alternate signal stack) is prepared here, so the handler
// itself makes only async-signal-safe calls. True when all five handlers
// are in place. Call it once, early in the program's entry.
bool InstallCrashDumpHandler();

// The handler: writes "VxDownLoader_YYYYMMDDhhmmss_N.dmp" into the temporary
// folder ($TMPDIR, else /tmp) as a new file of mode 0600 (CreateNewDumpFile):
// the signal, its code and fault address, the crashing thread's registers, a
// backtrace and the process's memory map. N comes from a key drawn from the
// kernel's random source at installation. Then the process ends with the
// signal's default action. No dump is written when the folder and name do
// not fit a path or no new file can be created.
void WriteCrashDump(int sig, siginfo_t* info, void* context);

// How many names CreateNewDumpFile tries before it gives up.
const int kCrashDumpTries = 16;

// Creates prefix + N + ".dmp" with O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600,
// where N runs through the numbers that `key` gives, in a fixed order: an
// existing name (a file, a folder or a symbolic link) is never opened, the
// next number is tried instead, up to kCrashDumpTries names. Returns the
// descriptor with the name in `path`, or -1. Async-signal-safe.
int CreateNewDumpFile(const char* prefix, uint64_t key, char* path, size_t size);
