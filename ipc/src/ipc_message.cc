/*
 * Builds IPC messages as pickles that reserve kHeaderSize header bytes. A message is either made
 * fresh, with routing id, type and priority written into the header, or wrapped around existing
 * bytes: a pointer and size, a moved-in buffer, or a shared byte block that the message keeps
 * referenced.
 */
#include "ipc/ipc_message.h"

#include <cstring>
#include <utility>

namespace IPC {

Message::Message() : Pickle(kHeaderSize) { WriteHeaderField<uint32_t>(12, PRIORITY_NORMAL); }

Message::Message(int32_t routing_id, uint32_t type, PriorityValue priority)
    : Pickle(kHeaderSize) {
  set_routing_id(routing_id);
  set_type(type);
  // The priority is masked with PRIORITY_MASK before it is stored, in the same header field that
  // the default constructor fills with PRIORITY_NORMAL.
  WriteHeaderField<uint32_t>(12, static_cast<uint32_t>(priority) & PRIORITY_MASK);
}

Message::Message(const char* data, size_t size) : Pickle(data, size, kHeaderSize) {}

Message::Message(MessageBuffer&& whole) : Pickle(std::move(whole), kHeaderSize) {}

// The message borrows the shared bytes instead of owning them, and bytes_owner_ keeps them alive
// for as long as the message exists. A null pointer gives an empty borrow.
Message::Message(const scoped_refptr<SharedBytes>& bytes)
    : Pickle(MessageBuffer::Borrow(bytes ? bytes->data() : nullptr, bytes ? bytes->size() : 0),
             kHeaderSize),
      bytes_owner_(bytes) {}

Message::~Message() = default;

// Reads the first four bytes as the payload size in host byte order; memcpy lets data be
// unaligned, but data must hold at least four bytes.
uint32_t Message::PeekPayloadSize(const char* data) {
  uint32_t size;
  std::memcpy(&size, data, sizeof(size));
  return size;
}

}  // namespace IPC
