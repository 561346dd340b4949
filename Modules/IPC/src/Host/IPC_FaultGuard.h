#ifndef IPC_FAULTGUARD_H_
#define IPC_FAULTGUARD_H_

#include "base/callback.h"

// Runs |task| on the calling thread and reports whether it ended normally.
// A C++ exception escaping it, or a processor fault (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL) raised on this thread while it runs, makes the call return false
// instead. Meant for callers that end the process right after a failure: the
// stack of |task| is abandoned without unwinding. A fault on another thread
// while the guard is armed goes to the handler that was installed before the
// guard (the default action when there was none), as it would without it.
bool IPC_RunFaultGuarded(const base::Closure& task);

// Runs |task| guarded as above; on a failure writes |line| (UTF-8, with its
// own newline) to the debug output and ends the process with exit code 1.
void IPC_RunFaultGuardedOrExit(const base::Closure& task, const char* line);

#endif  // IPC_FAULTGUARD_H_
