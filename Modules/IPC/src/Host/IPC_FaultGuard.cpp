#include "IPC_FaultGuard.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
const int kFaultSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);

// The jump target of the guarded call running on this thread, if any. Read
// in the signal handler: initial-exec TLS is reached without a call that
// could allocate.
__attribute__((tls_model("initial-exec"))) thread_local sigjmp_buf* t_pJump = nullptr;

// The handlers are installed while at least one guard is armed, on any
// thread. What was installed before the first guard is kept here, and a
// fault that no guard takes goes there.
std::mutex g_ArmLock;
int g_iArmed = 0;
struct sigaction g_Previous[kFaultSignalCount];
// Set once g_Previous is filled for the handlers now installed.
std::atomic<bool> g_bPreviousSaved{false};
// The previous handler was a one-shot one and has had its shot.
std::atomic<bool> g_bPreviousSpent[kFaultSignalCount];

int IndexOf(int sig) {
  for (int i = 0; i < kFaultSignalCount; ++i)
    if (kFaultSignals[i] == sig) return i;
  return -1;
}

void EndWithDefaultAction(int sig) {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  // The handler runs with SA_NODEFER: the signal is taken at once.
  raise(sig);
}

// Hands a fault of another thread to the handler that was there before the
// guard, as the kernel would have delivered it.
void PassOn(int sig, siginfo_t* info, void* context) {
  const int i = IndexOf(sig);
  if (i < 0 || !g_bPreviousSaved.load(std::memory_order_acquire) ||
      g_bPreviousSpent[i].load(std::memory_order_acquire)) {
    EndWithDefaultAction(sig);
    return;
  }
  const struct sigaction& previous = g_Previous[i];
  const bool with_info = (previous.sa_flags & SA_SIGINFO) != 0;
  if (!with_info && previous.sa_handler == SIG_IGN) {
    // A signal someone sent stays ignored; a fault of the processor cannot
    // be ignored and ends the process.
    if (info && info->si_code <= 0) return;
    EndWithDefaultAction(sig);
    return;
  }
  if (!with_info && previous.sa_handler == SIG_DFL) {
    EndWithDefaultAction(sig);
    return;
  }
  if (previous.sa_flags & SA_RESETHAND) g_bPreviousSpent[i].store(true, std::memory_order_release);
  sigset_t mask = previous.sa_mask;
  if (!(previous.sa_flags & SA_NODEFER)) sigaddset(&mask, sig);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &mask, &old);
  if (with_info)
    previous.sa_sigaction(sig, info, context);
  else
    previous.sa_handler(sig);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void FaultHandler(int sig, siginfo_t* info, void* context) {
  sigjmp_buf* jump = t_pJump;
  if (jump) siglongjmp(*jump, sig);
  PassOn(sig, info, context);
}

bool IsFaultHandler(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == FaultHandler;
}

void Arm() {
  std::lock_guard<std::mutex> hold(g_ArmLock);
  if (g_iArmed++ > 0) return;
  for (int i = 0; i < kFaultSignalCount; ++i) {
    sigaction(kFaultSignals[i], nullptr, &g_Previous[i]);
    g_bPreviousSpent[i].store(false, std::memory_order_relaxed);
  }
  g_bPreviousSaved.store(true, std::memory_order_release);
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = FaultHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  for (int i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &action, nullptr);
}

void Disarm() {
  std::lock_guard<std::mutex> hold(g_ArmLock);
  if (--g_iArmed > 0) return;
  for (int i = 0; i < kFaultSignalCount; ++i) {
    struct sigaction current;
    sigaction(kFaultSignals[i], nullptr, &current);
    // A handler that someone installed while the guard was armed stays.
    if (!IsFaultHandler(current)) continue;
    struct sigaction restore = g_Previous[i];
    if (g_bPreviousSpent[i].load(std::memory_order_acquire)) {
      std::memset(&restore, 0, sizeof(restore));
      restore.sa_handler = SIG_DFL;
      sigemptyset(&restore.sa_mask);
    }
    sigaction(kFaultSignals[i], &restore, nullptr);
  }
  g_bPreviousSaved.store(false, std::memory_order_release);
}

}  // namespace

bool IPC_RunFaultGuarded(const base::Closure& task) {
  Arm();
  sigjmp_buf* const outer = t_pJump;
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
  t_pJump = outer;
  Disarm();
  return ok;
}

void IPC_RunFaultGuardedOrExit(const base::Closure& task, const char* line) {
  if (IPC_RunFaultGuarded(task)) return;
  // The process may be in any state here: write the line and leave at once.
  ssize_t written = write(STDERR_FILENO, line, std::strlen(line));
  (void)written;
  _exit(1);
}
