// The host's building blocks that need no channel: the message buffer, the
// callback registry and the fault guard.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IPC_FaultGuard.h"
#include "IPC_HostCallbacks.h"
#include "IPC_MsgBuf.h"
#include "base/bind.h"

namespace {

// Each case lacks a pointer, a length or both. The buffer is expected to hold nothing: a null data
// pointer and size zero.
TEST(MsgBuf, EmptyWhenPointerOrLengthMissing) {
  const char text[] = "abc";
  struct Case {
    const void* data;
    size_t length;
  } cases[] = {{nullptr, 3}, {text, 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    scoped_refptr<IPC_MsgBuf> buf(new IPC_MsgBuf(c.data, c.length));
    EXPECT_EQ(nullptr, buf->GetData());
    EXPECT_EQ(0u, buf->GetSize());
  }
}

TEST(MsgBuf, CopiesTheBytesAndSetDataIgnoresEmptyInput) {
  char text[] = "hello";
  scoped_refptr<IPC_MsgBuf> buf(new IPC_MsgBuf(text, 5));
  // Overwriting the caller's array shows whether the buffer kept its own copy; reading "Xello"
  // would mean it still points at text.
  text[0] = 'X';
  ASSERT_EQ(5u, buf->GetSize());
  EXPECT_EQ("hello", std::string(buf->GetData(), buf->GetSize()));
  // A null pointer or a zero length must leave the contents unchanged; only the later call with
  // real bytes replaces them.
  buf->SetData(nullptr, 4);
  buf->SetData(text, 0);
  EXPECT_EQ("hello", std::string(buf->GetData(), buf->GetSize()));
  buf->SetData("xy", 2);
  EXPECT_EQ("xy", std::string(buf->GetData(), buf->GetSize()));
}

// Small payloads are kept inside the buffer and bigger ones beside it: every
// change of contents across that limit, also from the buffer's own bytes or
// from the bytes of a holder it alone keeps alive, keeps the bytes whole.
TEST(MsgBuf, SetDataAcrossTheInlineLimitKeepsTheBytes) {
  const size_t limit = IPC::SharedBytes::kInlineSize;
  // |n| bytes that differ from one call to the next by |first|.
  auto pattern = [](size_t n, char first) {
    // Byte i is first + 7 * i truncated to char, so with first 'c' the bytes run 'c', 'j', 'q',
    // and so on. Each round has a new first byte, so stale bytes fail the comparison.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i * 7);
    return s;
  };
  // The sizes step below, onto, just above and far past the inline limit and back down, crossing
  // the boundary both ways. The buffer starts at limit + 1, so the first step shrinks from
  // out-of-line storage.
  const size_t sizes[] = {1, limit - 1, limit, limit + 1, 4096, limit, 3};
  scoped_refptr<IPC_MsgBuf> buf(new IPC_MsgBuf(pattern(limit + 1, 'a').data(), limit + 1));
  char first = 'b';
  for (size_t n : sizes) {
    const std::string want = pattern(n, ++first);
    buf->SetData(want.data(), want.size());
    ASSERT_EQ(want, std::string(buf->GetData(), buf->GetSize())) << n;
    // A part of its own bytes.
    const std::string tail = want.substr(n / 2);
    // The source lies inside the buffer's current storage, so SetData must read it before freeing
    // or overwriting that storage. For n = 4096 the 2048-byte tail is copied out of the block
    // being replaced.
    buf->SetData(buf->GetData() + n / 2, n - n / 2);
    ASSERT_EQ(tail, std::string(buf->GetData(), buf->GetSize())) << n;
  }
  // A view whose holder it alone keeps alive, given a part of those bytes.
  for (size_t n : {limit / 2, limit * 4}) {
    const std::string whole = pattern(2 * n, 'q');
    scoped_refptr<IPC_MsgBuf> view;
    {
      scoped_refptr<IPC::SharedBytes> owner(new IPC_MsgBuf(whole.data(), whole.size()));
      // The view covers n bytes starting one byte into owner's data. After the block ends, the
      // view's hold on owner is the only one left.
      view = new IPC_MsgBuf(owner, owner->data() + 1, n);
    }
    // The source starts two bytes into whole and may belong to the last holder of those bytes, so
    // it must still be readable while it is copied. The expected result is whole.substr(2, n - 1).
    view->SetData(view->GetData() + 1, n - 1);
    EXPECT_EQ(whole.substr(2, n - 1), std::string(view->GetData(), view->GetSize())) << n;
  }
}

// Records which listener ran, with its user data and arguments.
struct Call {
  // Address of the Listener<N> instantiation that ran, used to tell the listeners apart.
  uintptr_t fn;
  intptr_t user;
  int from;
  const void* data;
  unsigned size;
};
// Global so that plain function-pointer listeners can record into it; the fixture clears it before
// each test.
std::vector<Call> g_calls;

// Each N is a separate function with its own address. Even N returns true and odd N false, so the
// listeners disagree on their result.
template <int N>
bool Listener(void* user, int from, void* data, unsigned size) {
  g_calls.push_back({reinterpret_cast<uintptr_t>(&Listener<N>), reinterpret_cast<intptr_t>(user),
                     from, data, size});
  return N % 2 == 0;
}

struct StatusCall {
  intptr_t user;
  void* host;
  Status status;
  int channel;
  int pid;
};
std::vector<StatusCall> g_status;

void StatusA(void* user, void* host, Status status, int channel, int pid) {
  g_status.push_back({reinterpret_cast<intptr_t>(user), host, status, channel, pid});
}

// Clears both records and builds a fresh registry, so nothing from an earlier test is counted.
class HostCallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_status.clear();
    registry_ = new IPC_HostCallbacks;
  }
  scoped_refptr<IPC_HostCallbacks> registry_;
};

// Dispatch follows ascending function address, not registration order. Each listener receives the
// sender id and the buffer's own data pointer and size.
TEST_F(HostCallbacksTest, ListenersRunInAscendingAddressOrderWithTheSameBytes) {
  IPC_ListenerProc fns[] = {&Listener<1>, &Listener<2>, &Listener<3>, &Listener<4>};
  std::vector<uintptr_t> addresses;
  for (IPC_ListenerProc fn : fns) addresses.push_back(reinterpret_cast<uintptr_t>(fn));
  // Register from the highest address down, so registration order differs.
  std::vector<IPC_ListenerProc> order(std::begin(fns), std::end(fns));
  // Sorts in descending address order, the reverse of the expected call order.
  std::sort(order.begin(), order.end(), [](IPC_ListenerProc a, IPC_ListenerProc b) {
    return reinterpret_cast<uintptr_t>(a) > reinterpret_cast<uintptr_t>(b);
  });
  for (IPC_ListenerProc fn : order) registry_->AddListener(fn, nullptr);

  scoped_refptr<IPC_MsgBuf> buf(new IPC_MsgBuf("xyz", 3));
  registry_->DispatchMsg(10042, buf);

  std::sort(addresses.begin(), addresses.end());
  ASSERT_EQ(4u, g_calls.size());
  for (size_t i = 0; i < g_calls.size(); ++i) {
    EXPECT_EQ(addresses[i], g_calls[i].fn);
    EXPECT_EQ(10042, g_calls[i].from);
    EXPECT_EQ(3u, g_calls[i].size);
    EXPECT_EQ(static_cast<const void*>(buf->GetData()), g_calls[i].data);
  }
}

// A second AddListener of the same function keeps the first user data (11). A null function, or
// removing one that was never added or is null, changes nothing. RemoveListener removes by
// function alone.
TEST_F(HostCallbacksTest, RegistrationIsKeyedByFunctionAlone) {
  registry_->AddListener(&Listener<1>, reinterpret_cast<void*>(11));
  registry_->AddListener(&Listener<1>, reinterpret_cast<void*>(22));  // kept: the first
  registry_->AddListener(nullptr, reinterpret_cast<void*>(33));       // ignored
  registry_->RemoveListener(&Listener<2>);                            // never added
  registry_->RemoveListener(nullptr);
  registry_->DispatchMsg(1, new IPC_MsgBuf("a", 1));
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ(11, g_calls[0].user);

  registry_->RemoveListener(&Listener<1>);
  registry_->DispatchMsg(1, new IPC_MsgBuf("a", 1));
  EXPECT_EQ(1u, g_calls.size());
}

// An empty buffer is still dispatched, with null data and size 0; a null buffer is not dispatched,
// so exactly one call is recorded.
TEST_F(HostCallbacksTest, EmptyMessageGivesNullDataAndNullBufferNothing) {
  registry_->AddListener(&Listener<1>, nullptr);
  registry_->DispatchMsg(5, new IPC_MsgBuf(nullptr, 0));
  registry_->DispatchMsg(5, nullptr);
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ(nullptr, g_calls[0].data);
  EXPECT_EQ(0u, g_calls[0].size);
}

// Each registry keeps one status callback per function, with the host pointer given when it was
// added. The second add on registry_ leaves user 7 and host_a, while other keeps its own
// registration.
TEST_F(HostCallbacksTest, StatusCallbackCarriesItsHostAndUserData) {
  int host_a = 0, host_b = 0;
  scoped_refptr<IPC_HostCallbacks> other(new IPC_HostCallbacks);
  registry_->AddStatus(&StatusA, reinterpret_cast<void*>(7), &host_a);
  registry_->AddStatus(&StatusA, reinterpret_cast<void*>(8), &host_b);  // kept: the first
  other->AddStatus(&StatusA, reinterpret_cast<void*>(9), &host_b);
  registry_->DispatchStatus(STATUS_CHANNEL_ERROR, 10001, 4321);
  other->DispatchStatus(STATUS_CONNECTED, 10002, 1234);
  ASSERT_EQ(2u, g_status.size());
  EXPECT_EQ(7, g_status[0].user);
  EXPECT_EQ(&host_a, g_status[0].host);
  EXPECT_EQ(STATUS_CHANNEL_ERROR, g_status[0].status);
  EXPECT_EQ(10001, g_status[0].channel);
  EXPECT_EQ(4321, g_status[0].pid);
  EXPECT_EQ(9, g_status[1].user);
  EXPECT_EQ(&host_b, g_status[1].host);
  EXPECT_EQ(STATUS_CONNECTED, g_status[1].status);

  registry_->RemoveStatus(&StatusA);
  registry_->DispatchStatus(STATUS_CHANNEL_ERROR, 1, 1);
  EXPECT_EQ(2u, g_status.size());
}

// raise sends the signal to the calling thread, so the guard sees each fault on the thread it runs
// the closure on.
void Nothing(int* ran) { *ran = 1; }
void Throws(int*) { throw std::runtime_error("fault"); }
void RaisesSegv(int*) { raise(SIGSEGV); }
void RaisesBus(int*) { raise(SIGBUS); }
void RaisesFpe(int*) { raise(SIGFPE); }
void RaisesIll(int*) { raise(SIGILL); }

// The guard returns true only when the closure returns normally. An exception or any of the four
// signals yields false, and the test process carries on.
TEST(FaultGuard, ReportsExceptionsAndProcessorFaults) {
  struct Case {
    void (*fn)(int*);
    bool ok;
  } cases[] = {{&Nothing, true},    {&Throws, false},    {&RaisesSegv, false},
               {&RaisesBus, false}, {&RaisesFpe, false}, {&RaisesIll, false}};
  for (const Case& c : cases) {
    int ran = 0;
    EXPECT_EQ(c.ok, IPC_RunFaultGuarded(base::Bind(c.fn, &ran)));
  }
}

// After handling SIGSEGV, the guard must leave the same handler installed as before it ran.
TEST(FaultGuard, RestoresThePreviousHandlers) {
  struct sigaction before, after;
  sigaction(SIGSEGV, nullptr, &before);
  IPC_RunFaultGuarded(base::Bind(&RaisesSegv, static_cast<int*>(nullptr)));
  sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(reinterpret_cast<void*>(before.sa_handler), reinterpret_cast<void*>(after.sa_handler));
}

// A fault of another thread while the guard is armed, caught by the handler
// that was installed before the guard: it notes the fault and jumps back.
thread_local sigjmp_buf t_faultJump;
// Atomic because the signal handler on the faulting thread writes these and the test thread reads
// them after join.
std::atomic<int> g_faultSignal{0};
std::atomic<int> g_faultCode{0};
std::atomic<bool> g_faultOnFaultingThread{false};
// True only on the thread running FaultHere, so NoteFault can show that the handler ran on the
// faulting thread itself.
thread_local bool t_faulting = false;

// After recording, siglongjmp returns into FaultHere's sigsetjmp. The faulting store is then never
// retried, and FaultHere returns normally.
void NoteFault(int sig, int code) {
  g_faultSignal = sig;
  g_faultCode = code;
  g_faultOnFaultingThread = t_faulting;
  siglongjmp(t_faultJump, 1);
}
void PreviousWithInfo(int sig, siginfo_t* info, void*) { NoteFault(sig, info->si_code); }
void PreviousPlain(int sig) { NoteFault(sig, 0); }

// An address that is never mapped; read through a volatile pointer so that
// the compiler keeps the store.
volatile int* volatile g_unmapped = reinterpret_cast<volatile int*>(16);

// Passing 1 to sigsetjmp saves the signal mask so that siglongjmp restores it. SIGSEGV comes from
// a real bad write so that si_code is SEGV_MAPERR; the other signals are sent to this same thread
// with pthread_kill.
void FaultHere(int sig) {
  t_faulting = true;
  if (sigsetjmp(t_faultJump, 1) == 0) {
    if (sig == SIGSEGV)
      *g_unmapped = 1;  // a fault of the processor
    else
      pthread_kill(pthread_self(), sig);
  }
}

void FaultOnAnotherThread(int sig) { std::thread(&FaultHere, sig).join(); }

// The handler installed before the guard must receive another thread's fault, and the guard still
// returns true because its own closure did not fault. Two cases use SA_SIGINFO handlers and two
// use plain ones, so both handler forms are covered.
TEST(FaultGuard, AFaultOnAnotherThreadGoesToTheHandlerInstalledBefore) {
  struct Case {
    int sig;
    bool with_info;
  } cases[] = {{SIGSEGV, true}, {SIGBUS, false}, {SIGFPE, true}, {SIGILL, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    struct sigaction previous, saved;
    std::memset(&previous, 0, sizeof(previous));
    if (c.with_info) {
      previous.sa_sigaction = &PreviousWithInfo;
      previous.sa_flags = SA_SIGINFO;
    } else {
      previous.sa_handler = &PreviousPlain;
    }
    sigemptyset(&previous.sa_mask);
    ASSERT_EQ(0, sigaction(c.sig, &previous, &saved));
    // Reset so that a value left by the previous case cannot make this one pass.
    g_faultSignal = 0;

    EXPECT_TRUE(IPC_RunFaultGuarded(base::Bind(&FaultOnAnotherThread, c.sig)));
    EXPECT_EQ(c.sig, g_faultSignal.load());
    EXPECT_TRUE(g_faultOnFaultingThread.load());
    if (c.sig == SIGSEGV) {
      EXPECT_EQ(SEGV_MAPERR, g_faultCode.load());
    }
    sigaction(c.sig, &saved, nullptr);
  }
}

// When the default action was in place before the guard, the other thread's SIGSEGV must kill the
// process, so exit(0) is never reached. The threadsafe style re-runs the test binary, which a
// death test needs once threads exist.
TEST(FaultGuardDeathTest, AFaultOnAnotherThreadTakesTheDefaultActionWhenThatWasInPlace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGSEGV, SIG_DFL);
        IPC_RunFaultGuarded(base::Bind(&FaultOnAnotherThread, SIGSEGV));
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

// On an exception or a signal, the guard writes the given line and exits with code 1; the pattern
// matches part of that line. A closure that returns normally just runs, as ran shows.
TEST(FaultGuardDeathTest, AFaultWritesTheLineAndEndsWithCodeOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  void (*faults[])(int*) = {&Throws, &RaisesSegv};
  for (auto fn : faults) {
    EXPECT_EXIT(IPC_RunFaultGuardedOrExit(base::Bind(fn, static_cast<int*>(nullptr)),
                                          "[IPC_HostServer][CloseChannelWorker]IPC强制退出\n"),
                ::testing::ExitedWithCode(1), "IPC强制退出");
  }
  int ran = 0;
  IPC_RunFaultGuardedOrExit(base::Bind(&Nothing, &ran), "unused\n");
  EXPECT_EQ(1, ran);
}

}  // namespace
