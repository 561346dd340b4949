#ifndef IPC_SHARED_BYTES_H_
#define IPC_SHARED_BYTES_H_

#include <cstddef>

#include "base/ref_counted.h"
#include "base/small_blocks.h"
#include "ipc/message_buffer.h"

namespace IPC {

// Bytes shared by reference between threads and between the messages that
// carry them, so that a payload is copied once on its way and not at every
// hand-over. Filled by the constructor and only read afterwards, so holders
// on several threads share it without a lock. A part of another holder's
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

 protected:
  friend class base::RefCountedThreadSafe<SharedBytes>;
  virtual ~SharedBytes();

  // Replaces the bytes with a copy of |size| bytes at |data|.
  void Assign(const void* data, size_t size);

 private:
  MessageBuffer storage_;
  scoped_refptr<SharedBytes> owner_;
  const char* data_ = storage_.data();
  size_t size_ = 0;
  char inline_[kInlineSize];
  DISALLOW_COPY_AND_ASSIGN(SharedBytes);
};

}  // namespace IPC

#endif  // IPC_SHARED_BYTES_H_
