/*
 * Gives synchronous messages and their replies a request id, written as the first int of the
 * payload, and matches replies to requests by that id.
 */
#include "ipc/ipc_sync_message.h"

#include <atomic>

namespace IPC {

namespace {

// Shared by all threads, so each SyncMessage constructed in the process draws its own id through
// fetch_add.
std::atomic<int> g_next_message_id{0};

bool ReadSyncHeader(const Message& msg, int* message_id) {
  PickleIterator iter(msg);
  return iter.ReadInt(message_id);
}

}  // namespace

bool MessageReplyDeserializer::SerializeOutputParameters(const Message& msg) {
  return SerializeOutputParameters(msg, SyncMessage::SkipHeader(msg));
}

SyncMessage::SyncMessage(int32_t routing_id, uint32_t type, PriorityValue priority,
                         MessageReplyDeserializer* deserializer)
    : Message(routing_id, type, priority), deserializer_(deserializer) {
  set_sync();
  set_unblock(true);
  // The id must be the first payload field, which is why it is written before any parameters;
  // SkipHeader and GetMessageId read it from that position.
  WriteInt(g_next_message_id.fetch_add(1));
}

SyncMessage::~SyncMessage() = default;

MessageReplyDeserializer* SyncMessage::GetReplyDeserializer() { return deserializer_.release(); }

bool SyncMessage::IsMessageReplyTo(const Message& msg, int request_id) {
  return msg.is_reply() && GetMessageId(msg) == request_id;
}

PickleIterator SyncMessage::SkipHeader(const Message& msg) {
  PickleIterator iter(msg);
  int unused;
  iter.ReadInt(&unused);
  return iter;
}

// The reply copies the request's routing id and priority and echoes the request's id, which lets
// IsMessageReplyTo match it on the sending side.
Message* SyncMessage::GenerateReply(const Message* msg) {
  Message* reply = new Message(msg->routing_id(), IPC_REPLY_ID, msg->priority());
  reply->set_reply();
  reply->WriteInt(GetMessageId(*msg));
  return reply;
}

int SyncMessage::GetMessageId(const Message& msg) {
  // The result is 0 for a message that is neither sync nor a reply, and for one whose payload is
  // too short to hold an id.
  if (!msg.is_sync() && !msg.is_reply()) return 0;
  int id = 0;
  if (!ReadSyncHeader(msg, &id)) return 0;
  return id;
}

}  // namespace IPC
