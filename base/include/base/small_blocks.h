#ifndef BASE_SMALL_BLOCKS_H_
#define BASE_SMALL_BLOCKS_H_

#include <cstddef>

namespace base {

// Storage for the small objects that pass between threads at a high rate:
// closures, messages and their buffers. Such an object is made on one thread
// and freed on another, which the C allocator serves badly: the freeing
// thread's cache fills while the making thread's runs dry, and both fall to
// the shared arena and its lock for every block.
//
// Blocks are kept by size class. Each thread keeps two magazines (a few
// dozen blocks) per class; a thread that runs dry or fills up swaps a whole
// magazine with the shared stock under one lock, so blocks flow from the
// freeing thread back to the making thread a magazine at a time. A block may
// be freed on any thread. Under AddressSanitizer a kept block stays poisoned
// until it is handed out again.
class SmallBlocks {
 public:
  // The largest size served; bigger requests are the caller's to place.
  static constexpr size_t kMaxSize = 1024;
  // Blocks the shared stock keeps per class, in bytes at most; a magazine
  // freed beyond that goes back to the C allocator.
  static constexpr size_t kMaxKeptPerClass = size_t{512} * 1024;

  // The size of the block that Allocate(size) gives: |size| (at most
  // kMaxSize) rounded up to its class.
  static size_t BlockSize(size_t size);
  // At least |size| bytes; throws std::bad_alloc.
  static void* Allocate(size_t size);
  // |size| is the size given to Allocate or the block size it reported.
  static void Free(void* block, size_t size);

  // Bytes in the shared stock (the threads' own magazines not counted).
  static size_t KeptBytes();
  // Gives the shared stock back to the C allocator.
  static void ReleaseKept();
};

// A base for classes whose objects come from SmallBlocks.
class SmallObject {
 public:
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);
};

}  // namespace base

#endif  // BASE_SMALL_BLOCKS_H_
