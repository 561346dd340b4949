#ifndef IPC_PICKLE_H_
#define IPC_PICKLE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/ref_counted.h"
#include "ipc/message_buffer.h"
#include "ipc/shared_bytes.h"

namespace IPC {

class Pickle;

// Reads the fields of a Pickle's payload in order. Every read checks that the
// payload still holds the field's bytes and never reads past the payload; a
// failed read leaves the iterator where it was. A pickle that carries shared
// bytes is for writing only: every read of it fails.
class PickleIterator {
 public:
  PickleIterator() = default;
  explicit PickleIterator(const Pickle& pickle);

  bool ReadBool(bool* result);
  bool ReadInt(int* result);
  bool ReadUInt32(uint32_t* result);
  // int32 byte count, then the bytes; a negative count fails.
  bool ReadString(std::string* result);
  bool ReadData(const char** data, int* length);
  // |length| raw bytes at the next field position.
  bool ReadBytes(const char** data, int length);
  bool SkipBytes(int length);

 private:
  // Returns the start of the next |length| bytes and advances past them and
  // their padding, or null when the payload does not hold them.
  const char* Advance(size_t length);

  const char* read_ptr_ = nullptr;
  const char* read_end_ = nullptr;
};

// A header followed by a payload of 4-byte aligned fields. The first 4 bytes of
// the header hold the payload size. Padding after the last field is not part
// of the payload, so size() == header size + payload size exactly.
class Pickle {
 public:
  // A header of 4 bytes (just the payload size).
  Pickle();
  // |header_size| must be a multiple of 4 and at least 4.
  explicit Pickle(size_t header_size);
  // Copies a serialized pickle. |size| must be at least |header_size| and the
  // stored payload size must match; otherwise the pickle is left empty
  // (header only, payload size 0).
  Pickle(const char* data, size_t size, size_t header_size);
  // Takes over a buffer that holds one serialized pickle, checked as above; a
  // borrowed buffer reads the bytes where they are.
  Pickle(MessageBuffer&& buffer, size_t header_size);
  Pickle(const Pickle& other) = default;
  Pickle& operator=(const Pickle& other) = default;
  Pickle(Pickle&& other) noexcept = default;
  Pickle& operator=(Pickle&& other) noexcept = default;
  virtual ~Pickle();

  // The pickle's own bytes: all of them unless it carries shared bytes.
  const char* data() const { return buffer_.data(); }
  size_t size() const { return buffer_.size(); }
  // Bytes of storage the pickle holds of its own.
  size_t capacity() const { return buffer_.capacity(); }
  // What it keeps from being freed while it lives: its storage and the
  // storage that holds the shared bytes it carries.
  size_t held_bytes() const { return buffer_.capacity() + (shared_ ? shared_->held_size() : 0); }
  // The bytes it carries by reference, or null.
  const SharedBytes* shared_bytes() const { return shared_.get(); }
  // For a pickle about to go: when it holds the last reference to the bytes
  // it carries, their charge goes back through |gives| (SharedBytes).
  void PassCharge(ByteBudget::Gives* gives) {
    if (shared_ && shared_->HasOneRef()) shared_->PassCharge(gives);
  }
  // Its length on the wire.
  size_t wire_size() const { return buffer_.size() + shared_size(); }
  // The bytes on the wire in order, in one run or (with shared bytes) three:
  // its own bytes up to the shared ones, the shared bytes, the rest of its
  // own. Returns the number of runs; empty runs are left out.
  int WireRuns(const char* run[3], size_t length[3]) const;
  size_t header_size() const { return header_size_; }
  const char* payload() const { return buffer_.data() + header_size_; }
  size_t payload_size() const { return buffer_.size() - header_size_; }
  const char* end_of_payload() const { return buffer_.data() + buffer_.size(); }

  bool WriteBool(bool value) { return WriteInt(value ? 1 : 0); }
  bool WriteInt(int value) { return WriteBytes(&value, sizeof(value)); }
  bool WriteUInt32(uint32_t value) { return WriteBytes(&value, sizeof(value)); }
  bool WriteString(const std::string& value);
  // int32 byte count, then the bytes.
  bool WriteData(const char* data, int length);
  // Raw bytes as one field: aligned start, no count.
  bool WriteBytes(const void* data, size_t length);
  // The same field as WriteData, with bytes that the pickle holds by
  // reference instead of copying: they go on the wire from where they are.
  // Fields written after it are placed as if the bytes were in the pickle.
  // One per pickle; false for a second one.
  bool WriteSharedData(scoped_refptr<SharedBytes> bytes);
  // Room for |bytes| more payload bytes (fields and their padding), so that
  // writing them does not move the buffer.
  void Reserve(size_t bytes);
  // Asks for the lines of its storage and of the shared bytes it carries
  // (for writing: their count drops when the pickle dies), ahead of its
  // writing on a thread that did not make it.
  void PrefetchParts() const {
    __builtin_prefetch(buffer_.data());
    if (shared_) __builtin_prefetch(shared_.get(), 1);
  }

 protected:
  char* mutable_header() { return buffer_.data(); }
  const char* header() const { return buffer_.data(); }
  // The payload size field is kept equal to the payload's length on the wire.
  void UpdatePayloadSize();

 private:
  friend class PickleIterator;
  size_t shared_size() const { return shared_ ? shared_->size() : 0; }

  size_t header_size_;
  MessageBuffer buffer_;
  // Bytes carried by reference, which go on the wire after the first
  // |shared_at_| of the own bytes.
  scoped_refptr<SharedBytes> shared_;
  size_t shared_at_ = 0;
};

}  // namespace IPC

#endif  // IPC_PICKLE_H_
