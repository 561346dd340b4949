#include "ipc/memory_trim.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/bind.h"
#include "base/location.h"
#include "base/message_loop.h"
#include "base/ref_counted.h"
#include "base/small_blocks.h"
#include "ipc/message_buffer.h"

namespace IPC {

const char MemoryTrim::kTrimHeapVariable[] = "ORVANE_IPC_MALLOC_TRIM";

namespace {

// Traffic since the last check.
std::atomic<bool> g_active{false};
// A check is scheduled on some loop.
std::atomic<bool> g_scheduled{false};

// Held by the scheduled check. A check that its loop drops unrun (the loop
// ends first) lets the next traffic schedule a new one.
class CheckTicket : public base::RefCountedThreadSafe<CheckTicket> {
 public:
  void GiveUpSchedule() { owns_schedule_ = false; }

 private:
  friend class base::RefCountedThreadSafe<CheckTicket>;
  ~CheckTicket() {
    if (owns_schedule_) g_scheduled.store(false, std::memory_order_release);
  }
  bool owns_schedule_ = true;
};

void Schedule(base::MessageLoop* loop, scoped_refptr<CheckTicket> ticket);

void Check(scoped_refptr<CheckTicket> ticket) {
  base::MessageLoop* loop = base::MessageLoop::current();
  if (g_active.exchange(false, std::memory_order_acq_rel)) {
    Schedule(loop, ticket);
    return;
  }
  ticket->GiveUpSchedule();
  g_scheduled.store(false, std::memory_order_release);
  MemoryTrim::TrimNow();
  // Traffic that came while the schedule was being given up found it taken.
  if (g_active.load(std::memory_order_acquire) &&
      !g_scheduled.exchange(true, std::memory_order_acq_rel)) {
    Schedule(loop, new CheckTicket);
  }
}

void Schedule(base::MessageLoop* loop, scoped_refptr<CheckTicket> ticket) {
  if (!loop) return;  // the ticket gives the schedule up
  loop->PostDelayedTask(FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC::MemoryTrim::Check"),
                        base::Bind(&Check, ticket),
                        static_cast<int64>(MemoryTrim::kCheckIntervalMs));
}

}  // namespace

void MemoryTrim::NoteActivity() {
  if (!g_active.load(std::memory_order_relaxed)) g_active.store(true, std::memory_order_release);
}

void MemoryTrim::NoteActivityOnThisLoop() {
  NoteActivity();
  if (g_scheduled.load(std::memory_order_relaxed) ||
      g_scheduled.exchange(true, std::memory_order_acq_rel)) {
    return;
  }
  Schedule(base::MessageLoop::current(), new CheckTicket);
}

bool MemoryTrim::TrimsTheHeap() {
  // Read once: the setting is the host's, for the process's whole life.
  static const bool trims = [] {
    const char* value = std::getenv(kTrimHeapVariable);
    return value && std::strcmp(value, "1") == 0;
  }();
  return trims;
}

void MemoryTrim::TrimNow() {
  BlockCache::ReleaseKept(kKeptAfterTrim);
  // The small blocks' shared stock; what the threads hold in their own
  // magazines (a few KiB each) stays.
  base::SmallBlocks::ReleaseKept();
  // The C allocator's heap is the host's: it is trimmed only when the host
  // asks for that.
  if (TrimsTheHeap()) malloc_trim(0);
}

}  // namespace IPC
