#ifndef IPC_IPC_MESSAGE_H_
#define IPC_IPC_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/small_blocks.h"
#include "ipc/pickle.h"

namespace IPC {

// One message on a channel: a 16-byte little-endian header (payload size,
// routing id, type, flags) followed by the Pickle payload. Messages are made
// on one thread and freed on the IO thread, so they come from SmallBlocks.
class Message : public Pickle, public base::SmallObject {
 public:
  // Anything that takes messages. Send takes ownership in every case.
  class Sender {
   public:
    virtual ~Sender() {}
    virtual bool Send(Message* msg) = 0;
  };

  enum PriorityValue {
    PRIORITY_LOW = 1,
    PRIORITY_NORMAL = 2,
    PRIORITY_HIGH = 3,
  };

  enum : uint32_t {
    PRIORITY_MASK = 0x03,
    SYNC_BIT = 0x04,
    REPLY_BIT = 0x08,
    REPLY_ERROR_BIT = 0x10,
    UNBLOCK_BIT = 0x20,
    PUMPING_MSGS_BIT = 0x40,
  };

  static constexpr size_t kHeaderSize = 16;

  // Routing ids and types with a fixed meaning.
  static constexpr int32_t MSG_ROUTING_NONE = -2;
  static constexpr int32_t MSG_ROUTING_CONTROL = 0x7FFFFFFF;
  static constexpr uint32_t HELLO_MESSAGE_TYPE = 0xFFFF;
  static constexpr uint32_t IPC_REPLY_ID = 0xFFFFFFF0;

  // Routing id 0, type 0, normal priority.
  Message();
  Message(int32_t routing_id, uint32_t type, PriorityValue priority);
  // Copies one whole serialized message (header and payload). When |size| does
  // not match the header's payload size the message is left empty.
  Message(const char* data, size_t size);
  // Takes over a buffer that holds one whole serialized message, checked as
  // above; a borrowed buffer is read where its bytes are.
  explicit Message(MessageBuffer&& whole);
  // Reads one whole serialized message, checked as above, where |bytes| holds
  // it. A handler that keeps a part of it can hold that part by reference
  // through bytes_owner() instead of copying it.
  explicit Message(const scoped_refptr<SharedBytes>& bytes);
  // A copy owns its bytes (shared bytes it carries stay shared).
  Message(const Message& other) : Pickle(other) {}
  Message& operator=(const Message& other) {
    Pickle::operator=(other);
    bytes_owner_ = nullptr;
    return *this;
  }
  ~Message() override;

  int32_t routing_id() const { return ReadHeaderField<int32_t>(4); }
  void set_routing_id(int32_t id) { WriteHeaderField<int32_t>(4, id); }
  uint32_t type() const { return ReadHeaderField<uint32_t>(8); }
  void set_type(uint32_t type) { WriteHeaderField<uint32_t>(8, type); }
  uint32_t flags() const { return ReadHeaderField<uint32_t>(12); }

  PriorityValue priority() const { return static_cast<PriorityValue>(flags() & PRIORITY_MASK); }
  bool is_sync() const { return (flags() & SYNC_BIT) != 0; }
  void set_sync() { SetFlag(SYNC_BIT, true); }
  bool is_reply() const { return (flags() & REPLY_BIT) != 0; }
  void set_reply() { SetFlag(REPLY_BIT, true); }
  bool is_reply_error() const { return (flags() & REPLY_ERROR_BIT) != 0; }
  void set_reply_error() { SetFlag(REPLY_ERROR_BIT, true); }
  bool should_unblock() const { return (flags() & UNBLOCK_BIT) != 0; }
  void set_unblock(bool unblock) { SetFlag(UNBLOCK_BIT, unblock); }
  bool is_caller_pumping_messages() const { return (flags() & PUMPING_MSGS_BIT) != 0; }
  void set_caller_pumping_messages(bool pumping) { SetFlag(PUMPING_MSGS_BIT, pumping); }

  // Reads the payload size of a header at |data| (at least 4 bytes).
  static uint32_t PeekPayloadSize(const char* data);

  // What holds the bytes of a received message, when something does: null
  // for one read where it lay in a read buffer, or built here.
  const scoped_refptr<SharedBytes>& bytes_owner() const { return bytes_owner_; }

 private:
  void SetFlag(uint32_t bit, bool on) {
    uint32_t f = flags();
    WriteHeaderField<uint32_t>(12, on ? (f | bit) : (f & ~bit));
  }
  template <typename T>
  T ReadHeaderField(size_t offset) const {
    T value;
    std::memcpy(&value, header() + offset, sizeof(T));
    return value;
  }
  template <typename T>
  void WriteHeaderField(size_t offset, T value) {
    std::memcpy(mutable_header() + offset, &value, sizeof(T));
  }

  scoped_refptr<SharedBytes> bytes_owner_;
};

}  // namespace IPC

#endif  // IPC_IPC_MESSAGE_H_
