#ifndef IPC_SHARED_BYTES_H_
#define IPC_SHARED_BYTES_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/ref_counted.h"
#include "base/small_blocks.h"
#include "ipc/byte_budget.h"
#include "ipc/message_buffer.h"

namespace IPC {

// Bytes shared by reference between threads and between the messages that
// carry them, so that a payload is copied once on its way and not at every
// hand-over. Filled by the constructor and only read afterwards, so holders
// on several threads share it without a lock (its count of output queues is
// atomic; a sender's charge is set before it is shared and taken back only
// by its last holder). A part of another holder's
// bytes keeps that holder alive instead of copying it. Copies of up to
// kInlineSize bytes are kept in the object itself, so that a small payload is
// one block that one thread makes and another frees, not two.
class SharedBytes : public base::RefCountedThreadSafe<SharedBytes>, public base::SmallObject {
 public:
  static constexpr size_t kInlineSize = 104;

  SharedBytes() = default;
  // Copies |size| bytes; none when |data| is null.
  SharedBytes(const void* data, size_t size);
  // Takes the storage, its bytes whole.
  explicit SharedBytes(MessageBuffer&& storage);
  // |size| bytes at |data| within the bytes of |owner|, which it holds; a
  // copy when they are not within them.
  SharedBytes(const scoped_refptr<SharedBytes>& owner, const char* data, size_t size);

  // Shared bytes hand out no weak pointers: the last holder lets them go
  // without a locked step.
  void Release() const {
    if (ReleaseUnshared()) delete this;
  }

  // Never null.
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  // The storage these bytes keep from being freed besides their object: the
  // whole of what holds them, which may be more than size().
  size_t held_size() const { return owner_ ? owner_->held_size() : storage_.capacity(); }

  // Output that its sender bounds itself: |n| bytes, already taken from
  // |budget|, go back to it when these bytes go, once the last message that
  // carries them has been written or dropped. Called before they are shared.
  void HoldCharge(ByteBudget* budget, size_t n) {
    charge_budget_ = budget;
    charge_ = n;
  }
  // Held by a sender's budget: a channel does not count them again.
  bool charged() const { return charge_budget_ != nullptr; }
  // For the holder of the only reference, which is about to let these bytes
  // go: their charge goes back through |gives| instead.
  void PassCharge(ByteBudget::Gives* gives) {
    if (!charge_) return;
    gives->Give(charge_budget_, charge_);
    charge_ = 0;
  }

  // The output queues that hold these bytes, counted on the storage they lie
  // in (with every other part of it), so that the storage is counted once
  // however many queues share it: true for the first queue to take it, and
  // for the last one to let it go.
  bool EnterQueue() const { return Root()->queues_.fetch_add(1, std::memory_order_relaxed) == 0; }
  bool LeaveQueue() const { return Root()->queues_.fetch_sub(1, std::memory_order_relaxed) == 1; }

 protected:
  friend class base::RefCountedThreadSafe<SharedBytes>;
  virtual ~SharedBytes();

  // Replaces the bytes with a copy of |size| bytes at |data|.
  void Assign(const void* data, size_t size);

 private:
  const SharedBytes* Root() const { return owner_ ? owner_->Root() : this; }

  // First, where the reference count leaves room.
  mutable std::atomic<uint32_t> queues_{0};
  MessageBuffer storage_;
  scoped_refptr<SharedBytes> owner_;
  const char* data_ = storage_.data();
  size_t size_ = 0;
  char inline_[kInlineSize];
  ByteBudget* charge_budget_ = nullptr;
  size_t charge_ = 0;
  DISALLOW_COPY_AND_ASSIGN(SharedBytes);
};

}  // namespace IPC

#endif  // IPC_SHARED_BYTES_H_
