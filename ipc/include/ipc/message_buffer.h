#ifndef IPC_MESSAGE_BUFFER_H_
#define IPC_MESSAGE_BUFFER_H_

#include <cstddef>

namespace IPC {

// Storage for message bytes. Blocks up to 1 KiB come from base::SmallBlocks,
// which keeps them per thread. Blocks of 2 KiB and more are kept for reuse
// after they are freed instead of going back to the C allocator, which hands
// big blocks back to the system (a fresh block costs one page fault per 4 KiB
// on its first touch, several times the cost of copying the bytes into it)
// and takes a lock per allocator arena that the threads passing messages to
// each other contend for.
// Blocks are rounded up (to a small class up to 1 KiB, to a power of two from
// 2 KiB to 512 KiB, to whole 2 MiB huge pages above) so that any block of a
// class serves any request of that class. Thread-safe; a block may be freed
// on another thread than the one that took it.
class BlockCache {
 public:
  static constexpr size_t kMinKeptBlock = size_t{2} * 1024;
  static constexpr size_t kMaxKeptBlock = size_t{16} * 1024 * 1024;
  // Bytes held in free blocks at most; a block freed beyond that is released.
  static constexpr size_t kMaxKeptBytes = size_t{64} * 1024 * 1024;

  // The size of the block that Allocate(size) gives.
  static size_t BlockSize(size_t size);
  // At least |size| bytes (BlockSize(size) usable); throws std::bad_alloc.
  static void* Allocate(size_t size);
  // |size| is the size given to Allocate or the block size it reported.
  static void Free(void* block, size_t size);
  // Bytes held in free blocks now.
  static size_t KeptBytes();
  // Releases free blocks, the biggest first, until at most |keep| bytes are
  // held.
  static void ReleaseKept(size_t keep);
};

// A growable byte array on BlockCache. Unlike std::string it can be sized
// once for a message whose length is known and filled in place, and its
// storage moves between messages without a copy. A buffer may also borrow
// bytes that belong to someone else, to read them where they are: it copies
// them into storage of its own before anything changes them, and a copy of
// it owns its bytes.
class MessageBuffer {
 public:
  MessageBuffer() noexcept = default;
  // Reads |size| bytes at |data|, which must outlive it unless it is changed.
  static MessageBuffer Borrow(const char* data, size_t size);
  MessageBuffer(const MessageBuffer& other);
  MessageBuffer& operator=(const MessageBuffer& other);
  MessageBuffer(MessageBuffer&& other) noexcept;
  MessageBuffer& operator=(MessageBuffer&& other) noexcept;
  ~MessageBuffer();

  // Never null: an empty buffer without storage points at a zero byte.
  const char* data() const { return data_ ? data_ : &kEmpty; }
  // For writing: borrowed bytes are copied first.
  char* data() {
    if (borrowed_) Reallocate(size_);
    return data_ ? data_ : const_cast<char*>(&kEmpty);
  }
  size_t size() const { return size_; }
  // Storage of its own; none while it borrows.
  size_t capacity() const { return capacity_; }
  bool borrowed() const { return borrowed_; }
  bool empty() const { return size_ == 0; }

  void reserve(size_t n);
  // New bytes are zero.
  void resize(size_t n);
  void append(const void* bytes, size_t n);
  void assign(const void* bytes, size_t n);
  // Size 0; the storage stays.
  void clear() { size_ = 0; }
  // Size 0 and no storage.
  void release();
  void swap(MessageBuffer& other) noexcept;

  // Filling in place: the bytes after size() up to capacity() may be written,
  // and then counted in with grow().
  char* spare() { return data() + size_; }
  size_t spare_size() const { return borrowed_ ? 0 : capacity_ - size_; }
  void grow(size_t n) { size_ += n < spare_size() ? n : spare_size(); }

 private:
  static const char kEmpty;
  // Capacity for at least |n| bytes, keeping the contents.
  void Reallocate(size_t n);
  // Room for |n| bytes, growing by at least doubling.
  void GrowFor(size_t n);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool borrowed_ = false;
};

}  // namespace IPC

#endif  // IPC_MESSAGE_BUFFER_H_
