/*
 * Provides the storage under messages: a growable byte buffer that either owns a block or borrows
 * read-only bytes, on top of a block cache. Sizes up to base::SmallBlocks::kMaxSize go to
 * SmallBlocks. Sizes up to 512 KiB round to a power of two and come from malloc, and larger ones
 * round to a multiple of 2 MiB mapped with a huge-page hint. Freed blocks of kept sizes wait in
 * one global free list, bounded per class and by kMaxKeptBytes. MessageBuffer turns borrowed bytes
 * into an owned copy on its first growing write, and it frees its block through BlockCache with
 * its capacity, so that Free computes the same block size and class that Allocate used.
 */
#include "ipc/message_buffer.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "base/small_blocks.h"
#include "base/lock.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define IPC_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define IPC_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define IPC_POISON(p, n) ((void)(p), (void)(n))
#define IPC_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace IPC {

namespace {

// Blocks up to 512 KiB come from malloc, rounded to a power of two. Bigger
// ones are whole 2 MiB pages of their own, mapped with a request for huge
// pages: a fresh block then costs one fault per 2 MiB instead of 512.
constexpr size_t kMaxSmallBlock = size_t{512} * 1024;
constexpr size_t kHugePage = size_t{2} * 1024 * 1024;
constexpr int kSmallClasses = 9;  // 2 KiB to 512 KiB
// There is one class for each power of two from 2 KiB to 512 KiB, then one for each multiple of 2
// MiB up to kMaxKeptBlock.
constexpr int kClasses = kSmallClasses + int(BlockCache::kMaxKeptBlock / kHugePage);
constexpr int kMaxPerClass = 64;

// The class of a block that may be kept, or -1.
int ClassOf(size_t block) {
  if (block < BlockCache::kMinKeptBlock || block > BlockCache::kMaxKeptBlock) return -1;
  // A huge block maps to kSmallClasses plus its count of 2 MiB pages minus one, so a 2 MiB block
  // is class 9 and a 6 MiB block is class 11; a 512 KiB block is class 8. block must already be a
  // BlockSize result.
  if (block > kMaxSmallBlock) return kSmallClasses + int(block / kHugePage) - 1;
  int c = 0;
  while ((BlockCache::kMinKeptBlock << c) < block) ++c;
  return c;
}

void* MapHugeBlock(size_t block) {
  // Map one page more and cut the range down to an aligned one.
  void* raw = ::mmap(nullptr, block + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Failure throws std::bad_alloc, as operator new does, so callers never check for null.
  if (raw == MAP_FAILED) throw std::bad_alloc();
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  // Rounds start up to a 2 MiB boundary. For example, with a 4 MiB block and a mapping that begins
  // 0.5 MiB past a boundary, aligned is start + 1.5 MiB, the front cut is 1.5 MiB and the tail cut
  // is 0.5 MiB.
  uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  size_t tail = (start + block + kHugePage) - (aligned + block);
  if (tail) ::munmap(reinterpret_cast<void*>(aligned + block), tail);
  void* p = reinterpret_cast<void*>(aligned);
  ::madvise(p, block, MADV_HUGEPAGE);  // only a hint; small pages serve as well
  return p;
}

void* NewBlock(size_t block) {
  if (block > kMaxSmallBlock) return MapHugeBlock(block);
  // A zero request asks for one byte, because malloc(0) may return null, which would be taken for
  // failure.
  void* p = std::malloc(block ? block : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void DeleteBlock(void* p, size_t block) {
  // The size alone tells how the block was obtained, so the caller must pass the same block size
  // that was used to allocate it.
  if (block > kMaxSmallBlock) {
    ::munmap(p, block);
  } else {
    std::free(p);
  }
}

// Free blocks by class. Never destroyed: buffers freed while the process
// exits still find it.
struct FreeBlocks {
  base::Lock lock;
  // Each class is a stack whose filled depth is count[c], and kept is the total of all cached
  // bytes, held within kMaxKeptBytes.
  void* blocks[kClasses][kMaxPerClass] = {};
  int count[kClasses] = {};
  size_t kept = 0;
};

FreeBlocks& Blocks() {
  static FreeBlocks* blocks = new FreeBlocks;
  return *blocks;
}

// Message storage grows at least to this and then doubles.
constexpr size_t kMinCapacity = 64;

}  // namespace

size_t BlockCache::BlockSize(size_t size) {
  if (size == 0) return 0;
  if (size <= base::SmallBlocks::kMaxSize) return base::SmallBlocks::BlockSize(size);
  // For example, with 2 KiB classes, 3000 bytes rounds to 4 KiB; past 512 KiB, 600 KiB becomes 2
  // MiB and 3 MiB becomes 4 MiB.
  if (size <= kMaxSmallBlock) {
    size_t block = kMinKeptBlock;
    while (block < size) block <<= 1;
    return block;
  }
  // Keeps the round-up below from wrapping past SIZE_MAX.
  if (size > SIZE_MAX - kHugePage) throw std::bad_alloc();
  return (size + kHugePage - 1) & ~(kHugePage - 1);
}

void* BlockCache::Allocate(size_t size) {
  if (size <= base::SmallBlocks::kMaxSize) return base::SmallBlocks::Allocate(size);
  size_t block = BlockSize(size);
  int c = ClassOf(block);
  // A size outside the kept range always gets a fresh block; otherwise the class's most recently
  // freed block is reused.
  if (c >= 0) {
    FreeBlocks& free_blocks = Blocks();
    std::lock_guard<base::Lock> hold(free_blocks.lock);
    if (free_blocks.count[c] > 0) {
      void* p = free_blocks.blocks[c][--free_blocks.count[c]];
      free_blocks.kept -= block;
      // Cached blocks stay poisoned under AddressSanitizer, so any use of a freed buffer is
      // reported; reuse unpoisons the block.
      IPC_UNPOISON(p, block);
      return p;
    }
  }
  return NewBlock(block);
}

void BlockCache::Free(void* p, size_t size) {
  if (!p) return;
  if (size <= base::SmallBlocks::kMaxSize) {
    base::SmallBlocks::Free(p, size);
    return;
  }
  size_t block = BlockSize(size);
  int c = ClassOf(block);
  if (c >= 0) {
    FreeBlocks& free_blocks = Blocks();
    std::lock_guard<base::Lock> hold(free_blocks.lock);
    // A block is cached only while its class has room and the kept total stays within
    // kMaxKeptBytes; otherwise it goes straight back to free or munmap.
    if (free_blocks.count[c] < kMaxPerClass && free_blocks.kept + block <= kMaxKeptBytes) {
      IPC_POISON(p, block);
      free_blocks.blocks[c][free_blocks.count[c]++] = p;
      free_blocks.kept += block;
      return;
    }
  }
  DeleteBlock(p, block);
}

size_t BlockCache::KeptBytes() {
  FreeBlocks& free_blocks = Blocks();
  std::lock_guard<base::Lock> hold(free_blocks.lock);
  return free_blocks.kept;
}

void BlockCache::ReleaseKept(size_t keep) {
  FreeBlocks& free_blocks = Blocks();
  // Frees cached blocks, largest class first, until at most keep bytes remain. For example, with 6
  // MiB kept as one 4 MiB and one 2 MiB block and keep set to 2 MiB, only the 4 MiB block goes.
  for (int c = kClasses - 1; c >= 0; --c) {
    // One class at a time: the blocks go back to the system outside the lock.
    void* released[kMaxPerClass];
    int count = 0;
    size_t block = 0;
    {
      std::lock_guard<base::Lock> hold(free_blocks.lock);
      // Returns as soon as the target is met, so the smaller classes keep their blocks.
      if (free_blocks.kept <= keep) return;
      // Computes the class's block size, the inverse of ClassOf.
      block = c < kSmallClasses ? kMinKeptBlock << c : size_t(c - kSmallClasses + 1) * kHugePage;
      while (free_blocks.count[c] > 0 && free_blocks.kept > keep) {
        released[count++] = free_blocks.blocks[c][--free_blocks.count[c]];
        free_blocks.kept -= block;
      }
    }
    for (int i = 0; i < count; ++i) {
      IPC_UNPOISON(released[i], block);
      DeleteBlock(released[i], block);
    }
  }
}

const char MessageBuffer::kEmpty = 0;

// Points at data without copying it and never frees it. A null or empty input gives an empty
// buffer that does not borrow.
MessageBuffer MessageBuffer::Borrow(const char* data, size_t size) {
  MessageBuffer b;
  if (data && size) {
    b.data_ = const_cast<char*>(data);
    b.size_ = size;
    b.borrowed_ = true;
  }
  return b;
}

// A copy owns its bytes, even when the source borrows them.
MessageBuffer::MessageBuffer(const MessageBuffer& other) { assign(other.data(), other.size_); }

MessageBuffer& MessageBuffer::operator=(const MessageBuffer& other) {
  if (this != &other) assign(other.data(), other.size_);
  return *this;
}

MessageBuffer::MessageBuffer(MessageBuffer&& other) noexcept { swap(other); }

MessageBuffer& MessageBuffer::operator=(MessageBuffer&& other) noexcept {
  if (this != &other) {
    // The current storage is freed first, so the swap leaves other empty.
    release();
    swap(other);
  }
  return *this;
}

MessageBuffer::~MessageBuffer() { release(); }

void MessageBuffer::release() {
  // Borrowed bytes are only dropped; owned bytes go back through BlockCache with their capacity.
  if (!borrowed_) BlockCache::Free(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  borrowed_ = false;
}

void MessageBuffer::swap(MessageBuffer& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(borrowed_, other.borrowed_);
}

// Copies the current bytes into a new owned block of BlockSize(n) and then frees the old one.
// Every caller passes n of at least size_, so the copy fits, and this is also how a borrowed
// buffer becomes owned.
void MessageBuffer::Reallocate(size_t n) {
  size_t capacity = BlockCache::BlockSize(n);
  char* p = static_cast<char*>(BlockCache::Allocate(capacity));
  if (size_) std::memcpy(p, data_, size_);
  if (!borrowed_) BlockCache::Free(data_, capacity_);
  data_ = p;
  capacity_ = capacity;
  borrowed_ = false;
}

void MessageBuffer::GrowFor(size_t n) {
  // A borrowed buffer always reallocates, even when it fits, because its bytes may not be written.
  if (n <= capacity_ && !borrowed_) return;
  // Growth at least doubles, starting from kMinCapacity. With 64 bytes of capacity, growing to 65
  // asks for 128, while asking for 300 asks for 300; BlockSize then rounds either request.
  size_t grown = capacity_ * 2 > kMinCapacity ? capacity_ * 2 : kMinCapacity;
  Reallocate(n > grown ? n : grown);
}

void MessageBuffer::reserve(size_t n) {
  if (n > capacity_ || borrowed_) Reallocate(n > size_ ? n : size_);
}

void MessageBuffer::resize(size_t n) {
  if (borrowed_ && n <= size_) {
    size_ = n;  // still only read
    return;
  }
  // New bytes are zeroed, and shrinking an owned buffer keeps its capacity.
  if (n > size_) {
    GrowFor(n);
    std::memset(data_ + size_, 0, n - size_);
  }
  size_ = n;
}

void MessageBuffer::append(const void* bytes, size_t n) {
  if (!n) return;
  size_t want = size_ + n;
  GrowFor(want);
  std::memcpy(data_ + size_, bytes, n);
  size_ = want;
}

void MessageBuffer::assign(const void* bytes, size_t n) {
  if (n > capacity_ || borrowed_) {
    // Nothing to keep: free first, so that a kept block can serve again.
    release();
    Reallocate(n);
  }
  // memmove is used because bytes may lie inside this buffer when its block is reused in place.
  if (n) std::memmove(data_, bytes, n);
  size_ = n;
}

}  // namespace IPC
