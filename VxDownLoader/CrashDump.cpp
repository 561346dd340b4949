/*
 * Turns fatal signals into a text dump file, then lets the process die with the signal's default
 * action. InstallCrashDumpHandler fills the globals (folder, UTC offset, name key, alternate
 * stack) in normal context. WriteCrashDump lets only the first crashing thread call WriteDump.
 * WriteDump builds a time-stamped prefix, gets a fresh file from CreateNewDumpFile and fills it
 * through the buffered writer Out, which writes to the raw descriptor.
 */
#include "CrashDump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <errno.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

char g_folder[PATH_MAX];    // temporary folder with a trailing "/"
size_t g_folderLength = 0;
// Fixed at installation: a later change of time zone or daylight saving does not move the dump's
// time.
long g_utcOffset = 0;       // seconds east of UTC when the handler was installed
uint64_t g_nameKey = 0;     // secret start of the dump names' numbers
bool g_haveNameKey = false;
// 0 until the first handler entry claims the dump; later entries see 1 and wait.
std::atomic<int> g_dumping{0};
// Registered by sigaltstack for the installing thread only; with SA_ONSTACK the handler runs here
// in that thread even when its own stack is exhausted.
alignas(16) char g_altStack[64 * 1024];

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// ---- async-signal-safe output into a fixed buffer ----

class Out {
 public:
  // Characters collect in a 1024-byte buffer that is written out when full, on Flush and on
  // destruction.
  explicit Out(int fd) : m_fd(fd) {}
  ~Out() { Flush(); }

  Out& Text(const char* s) {
    while (*s) Char(*s++);
    return *this;
  }
  Out& Dec(uint64_t v, int minDigits = 1) {
    char digits[24];
    int n = 0;
    // Digits are gathered least significant first and printed in reverse; minDigits pads with
    // leading zeros, e.g. Dec(7, 2) writes "07".
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v && n < 24);
    while (n < minDigits && n < 24) digits[n++] = '0';
    while (n) Char(digits[--n]);
    return *this;
  }
  Out& Hex(uint64_t v) {
    Text("0x");
    // Always sixteen hex digits: Hex(255) writes 0x00000000000000ff.
    for (int shift = 60; shift >= 0; shift -= 4) Char("0123456789abcdef"[(v >> shift) & 0xF]);
    return *this;
  }
  void Flush() {
    size_t done = 0;
    while (done < m_used) {
      ssize_t n = write(m_fd, m_buffer + done, m_used - done);
      // A failed write drops the rest of the buffer rather than retrying.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    m_used = 0;
  }

 private:
  void Char(char c) {
    if (m_used == sizeof(m_buffer)) Flush();
    m_buffer[m_used++] = c;
  }
  int m_fd;
  char m_buffer[1024];
  size_t m_used = 0;
};

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int* y, unsigned* m, unsigned* d) {
  // Worked case: z = 0 (1970-01-01) becomes 719468, era 4, doe 135080, yoe 369, doy 306, mp 10,
  // giving day 1, month 1 and year 369 + 1600 + 1 = 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

struct LocalTime {
  int year;
  unsigned month, day, hour, minute, second;
};

LocalTime Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t t = static_cast<int64_t>(ts.tv_sec) + g_utcOffset;
  // Floor division keeps secs in 0..86399 for times before the epoch: t = -1 gives days -1 and
  // secs 86399.
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t secs = t - days * 86400;
  LocalTime lt;
  CivilFromDays(days, &lt.year, &lt.month, &lt.day);
  lt.hour = static_cast<unsigned>(secs / 3600);
  lt.minute = static_cast<unsigned>(secs / 60 % 60);
  lt.second = static_cast<unsigned>(secs % 60);
  return lt;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "?";
  }
}

// Appends `text` to the path buffer; false when it does not fit.
bool Append(char* path, size_t* used, size_t size, const char* text) {
  size_t n = strlen(text);
  // The +1 keeps room for the terminating NUL; a text that does not fit is refused and the path is
  // left as it was.
  if (*used + n + 1 > size) return false;
  memcpy(path + *used, text, n);
  *used += n;
  path[*used] = '\0';
  return true;
}

bool AppendNumber(char* path, size_t* used, size_t size, uint64_t v, int minDigits) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 23);
  while (n < minDigits && n < 23) digits[n++] = '0';
  char text[24];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  return Append(path, used, size, text);
}

void WriteRegisters(Out& out, void* context) {
  out.Text("registers:\n");
  if (!context) return;
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  static const struct {
    const char* name;
    int index;
  } regs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
              {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
              {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
              {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO},
              {"cr2", REG_CR2}};
  for (const auto& r : regs) {
    out.Text("  ").Text(r.name).Text(" ").Hex(static_cast<uint64_t>(uc->uc_mcontext.gregs[r.index])).Text("\n");
  }
#elif defined(__aarch64__)
  // On aarch64 the 31 general registers x0..x30, then sp, pc and pstate; other architectures get
  // only the heading.
  for (int i = 0; i < 31; ++i) out.Text("  x").Dec(static_cast<uint64_t>(i)).Text(" ").Hex(uc->uc_mcontext.regs[i]).Text("\n");
  out.Text("  sp ").Hex(uc->uc_mcontext.sp).Text("\n");
  out.Text("  pc ").Hex(uc->uc_mcontext.pc).Text("\n");
  out.Text("  pstate ").Hex(uc->uc_mcontext.pstate).Text("\n");
#else
  (void)uc;
#endif
}

void CopyMemoryMap(Out& out, int fd) {
  out.Text("memory map:\n");
  // Out's buffer goes first because the map is copied straight to the descriptor and would
  // otherwise land ahead of buffered text.
  out.Flush();
  int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(maps, buffer, sizeof(buffer));
    if (n <= 0) break;
    ssize_t done = 0;
    while (done < n) {
      ssize_t w = write(fd, buffer + done, static_cast<size_t>(n - done));
      if (w <= 0) break;
      done += w;
    }
  }
  close(maps);
}

// The next number of a secret sequence (splitmix64), cut to 31 bits so that
// it reads like the run-time library's rand().
uint64_t NextNumber(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return (z ^ (z >> 31)) >> 33;
}

// The secret name key from the kernel's random source.
bool DrawNameKey(uint64_t* key) {
  // Anything short of eight bytes from getrandom falls back to /dev/urandom; when both fail,
  // g_haveNameKey stays false and no dump is ever written.
  if (getrandom(key, sizeof(*key), 0) == static_cast<ssize_t>(sizeof(*key))) return true;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = read(fd, key, sizeof(*key)) == static_cast<ssize_t>(sizeof(*key));
  close(fd);
  return ok;
}

void WriteDump(int sig, siginfo_t* info, void* context) {
  if (g_folderLength == 0 || !g_haveNameKey) return;
  LocalTime t = Now();
  char prefix[PATH_MAX];
  size_t used = 0;
  prefix[0] = '\0';
  // The prefix is folder + "VxDownLoader_" + the date and time digits + "_"; the year is padded to
  // at least 4 digits, the other fields to 2.
  bool fits = Append(prefix, &used, sizeof(prefix), g_folder) &&
              Append(prefix, &used, sizeof(prefix), "VxDownLoader_") &&
              AppendNumber(prefix, &used, sizeof(prefix), static_cast<uint64_t>(t.year), 4) &&
              AppendNumber(prefix, &used, sizeof(prefix), t.month, 2) &&
              AppendNumber(prefix, &used, sizeof(prefix), t.day, 2) &&
              AppendNumber(prefix, &used, sizeof(prefix), t.hour, 2) &&
              AppendNumber(prefix, &used, sizeof(prefix), t.minute, 2) &&
              AppendNumber(prefix, &used, sizeof(prefix), t.second, 2) && Append(prefix, &used, sizeof(prefix), "_");
  if (!fits) return;
  char path[PATH_MAX];
  int fd = CreateNewDumpFile(prefix, g_nameKey, path, sizeof(path));
  if (fd < 0) return;
  {
    Out out(fd);
    out.Text("VxDownLoader crash dump\n");
    out.Text("signal: ").Dec(static_cast<uint64_t>(sig)).Text(" (").Text(SignalName(sig)).Text(")\n");
    out.Text("code: ").Dec(static_cast<uint64_t>(static_cast<uint32_t>(info ? info->si_code : 0))).Text("\n");
    out.Text("address: ").Hex(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr)).Text("\n");
    out.Text("pid: ").Dec(static_cast<uint64_t>(getpid())).Text("\n");
    out.Text("thread: ").Dec(static_cast<uint64_t>(syscall(SYS_gettid))).Text("\n");
    out.Text("time: ").Dec(static_cast<uint64_t>(t.year), 4).Text("-").Dec(t.month, 2).Text("-").Dec(t.day, 2);
    out.Text(" ").Dec(t.hour, 2).Text(":").Dec(t.minute, 2).Text(":").Dec(t.second, 2).Text("\n");
    WriteRegisters(out, context);
    out.Text("backtrace:\n");
    // Flushed before backtrace_symbols_fd, which writes to fd directly, so the sections stay in
    // order.
    out.Flush();
    void* frames[64];
    int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, fd);
    CopyMemoryMap(out, fd);
  }
  close(fd);
}

}  // namespace

int CreateNewDumpFile(const char* prefix, uint64_t key, char* path, size_t size) {
  // The sequence restarts from the key on each call, so a given key and prefix always try the same
  // names in the same order.
  uint64_t state = key;
  for (int i = 0; i < kCrashDumpTries; ++i) {
    size_t used = 0;
    path[0] = '\0';
    if (!Append(path, &used, size, prefix) || !AppendNumber(path, &used, size, NextNumber(&state), 1) ||
        !Append(path, &used, size, ".dmp"))
      return -1;
    // Never an existing name: the folder may be shared, and a planted link
    // or file must not receive the dump.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // EEXIST is a taken name and ELOOP a symbolic link refused by O_NOFOLLOW; both move on to the
    // next number, while any other error ends the attempt.
    if (errno != EEXIST && errno != ELOOP) return -1;
  }
  return -1;
}

void WriteCrashDump(int sig, siginfo_t* info, void* context) {
  // exchange returns the old value, so exactly one handler entry in the process sees 0 and writes
  // the dump.
  if (g_dumping.exchange(1) == 0) {
    WriteDump(sig, info, context);
  } else {
    // Another thread is writing the dump; it ends the process when done.
    for (;;) {
      struct timespec ts = {1, 0};
      nanosleep(&ts, nullptr);
    }
  }
  // The handler was reset to the default on entry; the signal is blocked
  // until return, so re-raising ends the process with its default action
  // (also for a signal sent from outside, which would not recur by itself).
  signal(sig, SIG_DFL);
  raise(sig);
}

bool InstallCrashDumpHandler() {
  const char* tmp = getenv("TMPDIR");
  const char* folder = (tmp && *tmp) ? tmp : "/tmp";
  size_t n = strlen(folder);
  // Room for a possibly added "/" and the NUL; a longer folder leaves g_folderLength 0, which
  // disables dumps.
  if (n + 2 <= sizeof(g_folder)) {
    memcpy(g_folder, folder, n);
    if (n == 0 || g_folder[n - 1] != '/') g_folder[n++] = '/';
    g_folder[n] = '\0';
    g_folderLength = n;
  }
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // localtime_r is not async-signal-safe, so the offset is read once here and Now() works from it.
  g_utcOffset = local.tm_gmtoff;
  g_haveNameKey = DrawNameKey(&g_nameKey);

  // Load what backtrace needs now rather than inside the handler.
  void* frames[4];
  backtrace(frames, 4);

  stack_t ss;
  memset(&ss, 0, sizeof(ss));
  ss.ss_sp = g_altStack;
  ss.ss_size = sizeof(g_altStack);
  sigaltstack(&ss, nullptr);

  bool ok = true;
  for (int sig : kSignals) {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = WriteCrashDump;
    // SA_SIGINFO supplies the siginfo and ucontext that WriteDump reads.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) != 0) ok = false;
  }
  return ok;
}
