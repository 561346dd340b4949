#ifndef IPC_MEMORY_TRIM_H_
#define IPC_MEMORY_TRIM_H_

#include <cstddef>
#include <cstdint>

namespace IPC {

// Gives the memory that a burst of traffic leaves behind back to the system
// once the process has been quiet for a while: the kept message blocks beyond
// a small reserve, and the free pages of the C allocator. Traffic is noted
// where it happens; a check on a channel thread's loop looks every interval
// and trims after the first interval without traffic, so the memory is back
// between one and two intervals after the last traffic.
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
};

}  // namespace IPC

#endif  // IPC_MEMORY_TRIM_H_
