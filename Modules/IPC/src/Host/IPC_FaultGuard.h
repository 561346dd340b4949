#ifndef IPC_FAULTGUARD_H_
#define IPC_FAULTGUARD_H_

#include "base/callback.h"

// Runs |task| on the calling thread and reports whether it ended normally.
// A C++ exception escaping it, or a processor fault (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL) raised on this thread while it runs, makes the call return false
// instead. Meant for callers that end the process right after a failure: the
// stack of |task| is abandoned without unwinding.
bool IPC_RunFaultGuarded(const base::Closure& task);

#endif  // IPC_FAULTGUARD_H_
