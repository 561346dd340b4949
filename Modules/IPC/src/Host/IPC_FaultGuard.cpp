#include "IPC_FaultGuard.h"

#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
const int kFaultSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);

// The jump target of the guarded call running on this thread, if any.
thread_local sigjmp_buf* t_pJump = nullptr;

void FaultHandler(int sig) {
  sigjmp_buf* jump = t_pJump;
  if (jump) siglongjmp(*jump, sig);
  // A fault on another thread while a guard is armed: take the default road.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

bool IPC_RunFaultGuarded(const base::Closure& task) {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = FaultHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_NODEFER;
  struct sigaction previous[kFaultSignalCount];
  for (int i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &action, &previous[i]);

  sigjmp_buf jump;
  volatile bool ok = true;
  if (sigsetjmp(jump, 1) == 0) {
    t_pJump = &jump;
    try {
      task.Run();
    } catch (...) {
      ok = false;
    }
  } else {
    ok = false;
  }
  t_pJump = nullptr;

  for (int i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &previous[i], nullptr);
  return ok;
}

void IPC_RunFaultGuardedOrExit(const base::Closure& task, const char* line) {
  if (IPC_RunFaultGuarded(task)) return;
  // The process may be in any state here: write the line and leave at once.
  ssize_t written = write(STDERR_FILENO, line, std::strlen(line));
  (void)written;
  _exit(1);
}
