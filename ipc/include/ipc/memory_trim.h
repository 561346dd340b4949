#ifndef IPC_MEMORY_TRIM_H_
#define IPC_MEMORY_TRIM_H_

#include <cstddef>
#include <cstdint>

namespace IPC {

// Gives the memory that a burst of traffic leaves behind back once the
// process has been quiet for a while: the module's own kept message blocks
// beyond a small reserve, and the shared stock of its small blocks. The C
// allocator's free pages belong to the host process and are trimmed
// (malloc_trim) only when the host sets ORVANE_IPC_MALLOC_TRIM=1. Traffic is
// noted where it happens; a check on a channel thread's loop looks every
// interval and trims after the first interval without traffic, so the
// memory is back between one and two intervals after the last traffic.
class MemoryTrim {
 public:
  static constexpr int64_t kCheckIntervalMs = 500;
  // Kept message blocks that survive a trim, the smallest first.
  static constexpr size_t kKeptAfterTrim = size_t{4} * 1024 * 1024;

  // Any thread: traffic happened now.
  static void NoteActivity();
  // The same from a thread with a message loop, which then runs the check
  // unless one is already scheduled.
  static void NoteActivityOnThisLoop();
  // Trims at once.
  static void TrimNow();
  // The environment variable with which the host asks for malloc_trim too.
  static const char kTrimHeapVariable[];
  // Whether it did ("1").
  static bool TrimsTheHeap();
};

}  // namespace IPC

#endif  // IPC_MEMORY_TRIM_H_
