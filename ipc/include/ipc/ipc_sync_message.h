#ifndef IPC_IPC_SYNC_MESSAGE_H_
#define IPC_IPC_SYNC_MESSAGE_H_

#include <memory>

#include "ipc/ipc_message.h"

namespace IPC {

// Reads the output fields of a reply into the caller's variables.
class MessageReplyDeserializer {
 public:
  virtual ~MessageReplyDeserializer() {}
  // Steps over the reply's sync header, then reads the outputs.
  bool SerializeOutputParameters(const Message& msg);

 protected:
  virtual bool SerializeOutputParameters(const Message& msg, PickleIterator iter) = 0;
};

// A request that waits for its reply. The payload begins with the sync header,
// one int32 message id drawn from a process-wide counter that starts at 0.
class SyncMessage : public Message {
 public:
  // Takes ownership of |deserializer|.
  SyncMessage(int32_t routing_id, uint32_t type, PriorityValue priority,
              MessageReplyDeserializer* deserializer);
  ~SyncMessage() override;

  // Hands the reply deserializer to the caller (once).
  MessageReplyDeserializer* GetReplyDeserializer();

  // True when |msg| is a reply carrying |request_id|.
  static bool IsMessageReplyTo(const Message& msg, int request_id);
  // An iterator placed after the sync header.
  static PickleIterator SkipHeader(const Message& msg);
  // A reply to |msg|: same routing id, reply type, |msg|'s priority and the
  // reply bit, then the sync header with |msg|'s message id.
  static Message* GenerateReply(const Message* msg);
  // 0 when |msg| is neither sync nor a reply or holds no sync header.
  static int GetMessageId(const Message& msg);

 private:
  std::unique_ptr<MessageReplyDeserializer> deserializer_;
};

}  // namespace IPC

#endif  // IPC_IPC_SYNC_MESSAGE_H_
