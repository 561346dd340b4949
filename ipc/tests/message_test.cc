/*
 * Checks the byte layout and flag bits of IPC messages, and how sync requests and their replies
 * carry a per-process message id. Bytes() flattens a message to its wire bytes, so most tests
 * compare exact byte vectors. The flag tests treat the flags word as a bitmask laid over the
 * normal-priority value 0x02. Sync replies are built with GenerateReply and read back through
 * ParamDeserializer, which writes its outputs through references.
 */
#include "ipc/ipc_message.h"

#include <gtest/gtest.h>

#include <string>

#include "ipc/ipc_param_traits.h"
#include "ipc/ipc_sync_message.h"
#include "wire_bytes.h"

namespace {

using Bytes_t = std::vector<unsigned char>;

// The 16-byte header holds four little-endian words: payload size 4, routing id 0x01020304, type
// 0xA0B0C0D0, and flags 2 for normal priority. The payload is -1, written as four 0xFF bytes.
TEST(MessageTest, HeaderIsSixteenLittleEndianBytes) {
  IPC::Message m(0x01020304, 0xA0B0C0D0, IPC::Message::PRIORITY_NORMAL);
  m.WriteInt(-1);
  EXPECT_EQ(Bytes(m), (Bytes_t{4, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0, 2,
                               0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(MessageTest, FlagAccessorsSetTheirBitsOnly) {
  struct Case {
    void (*set)(IPC::Message*);
    bool (IPC::Message::*get)() const;
    // This is the whole flags word after the setter: 0x02 from normal priority plus one bit, e.g.
    // 0x06 = 0x02 | 0x04 for sync.
    uint32_t flags;
  } cases[] = {
      {[](IPC::Message* m) { m->set_sync(); }, &IPC::Message::is_sync, 0x06},
      {[](IPC::Message* m) { m->set_reply(); }, &IPC::Message::is_reply, 0x0A},
      {[](IPC::Message* m) { m->set_reply_error(); }, &IPC::Message::is_reply_error, 0x12},
      {[](IPC::Message* m) { m->set_unblock(true); }, &IPC::Message::should_unblock, 0x22},
      {[](IPC::Message* m) { m->set_caller_pumping_messages(true); },
       &IPC::Message::is_caller_pumping_messages, 0x42},
  };
  for (const Case& c : cases) {
    IPC::Message m(1, 2, IPC::Message::PRIORITY_NORMAL);
    EXPECT_FALSE((m.*c.get)());
    c.set(&m);
    EXPECT_TRUE((m.*c.get)());
    EXPECT_EQ(m.flags(), c.flags);
    // Setting a flag must not disturb the priority held in the same word.
    EXPECT_EQ(m.priority(), IPC::Message::PRIORITY_NORMAL);
  }
}

TEST(MessageTest, ParsedFromWireBytes) {
  IPC::Message m(5, 6, IPC::Message::PRIORITY_NORMAL);
  m.WriteString("abc");
  // Rebuilding from data() and size() must give back the same bytes and header fields.
  IPC::Message copy(m.data(), m.size());
  EXPECT_EQ(Bytes(copy), Bytes(m));
  EXPECT_EQ(copy.routing_id(), 5);
  EXPECT_EQ(copy.type(), 6u);
  // A size that disagrees with the header yields an empty message.
  IPC::Message truncated(m.data(), m.size() - 1);
  EXPECT_EQ(truncated.payload_size(), 0u);
  EXPECT_EQ(truncated.type(), 0u);
}

TEST(SyncMessageTest, RequestCarriesSyncAndUnblockFlagsAndItsId) {
  int out = 0;
  IPC::SyncMessage m(IPC::Message::MSG_ROUTING_CONTROL, 29, IPC::Message::PRIORITY_NORMAL,
                     new IPC::ParamDeserializer<IPC::Tuple1<int&>>(IPC::Tuple1<int&>(out)));
  // 0x26 is normal priority 0x02, sync 0x04 and unblock 0x20. The four payload bytes hold the id
  // that GetMessageId reads.
  EXPECT_EQ(m.flags(), 0x26u);
  EXPECT_EQ(m.payload_size(), 4u);
  int id = IPC::SyncMessage::GetMessageId(m);
  IPC::SyncMessage next(IPC::Message::MSG_ROUTING_CONTROL, 29, IPC::Message::PRIORITY_NORMAL,
                        nullptr);
  // Each construction takes the next id from a shared counter, even with a null deserializer.
  EXPECT_EQ(IPC::SyncMessage::GetMessageId(next), id + 1);
}

TEST(SyncMessageTest, ReplyCopiesRoutingPriorityAndId) {
  IPC::SyncMessage req(77, 24, IPC::Message::PRIORITY_NORMAL, nullptr);
  std::unique_ptr<IPC::Message> reply(IPC::SyncMessage::GenerateReply(&req));
  EXPECT_EQ(reply->routing_id(), 77);
  EXPECT_EQ(reply->type(), IPC::Message::IPC_REPLY_ID);
  // 0x0A is reply 0x08 plus normal priority 0x02. The reply takes the request's routing id and id
  // but gets a fixed reply type.
  EXPECT_EQ(reply->flags(), 0x0Au);
  int id = IPC::SyncMessage::GetMessageId(req);
  EXPECT_EQ(IPC::SyncMessage::GetMessageId(*reply), id);
  EXPECT_TRUE(IPC::SyncMessage::IsMessageReplyTo(*reply, id));
  EXPECT_FALSE(IPC::SyncMessage::IsMessageReplyTo(*reply, id + 1));
  // The request itself is not a reply, though it carries the same id.
  EXPECT_FALSE(IPC::SyncMessage::IsMessageReplyTo(req, id));
}

TEST(SyncMessageTest, RequestWithoutSyncFlagGetsReplyIdZero) {
  IPC::Message plain(IPC::Message::MSG_ROUTING_CONTROL, 29, IPC::Message::PRIORITY_NORMAL);
  // Without the sync flag, GenerateReply does not read this int as an id. With the flag but an
  // empty payload, there is no id to read. Both replies carry 0.
  plain.WriteInt(12345);  // looks like a sync header but the flag is absent
  std::unique_ptr<IPC::Message> reply(IPC::SyncMessage::GenerateReply(&plain));
  EXPECT_EQ(IPC::SyncMessage::GetMessageId(*reply), 0);

  IPC::Message no_header(IPC::Message::MSG_ROUTING_CONTROL, 29, IPC::Message::PRIORITY_NORMAL);
  no_header.set_sync();
  std::unique_ptr<IPC::Message> reply2(IPC::SyncMessage::GenerateReply(&no_header));
  EXPECT_EQ(IPC::SyncMessage::GetMessageId(*reply2), 0);
}

TEST(SyncMessageTest, DeserializersReadTheOutputOrKeepTheOldValue) {
  IPC::SyncMessage req(1, 29, IPC::Message::PRIORITY_NORMAL, nullptr);
  // Each reply starts with the request's id, and SerializeOutputParameters reads the output that
  // follows it.
  std::unique_ptr<IPC::Message> with_int(IPC::SyncMessage::GenerateReply(&req));
  with_int->WriteInt(10042);
  std::unique_ptr<IPC::Message> with_string(IPC::SyncMessage::GenerateReply(&req));
  with_string->WriteString("1.0.2\\3");
  std::unique_ptr<IPC::Message> empty(IPC::SyncMessage::GenerateReply(&req));

  int i = -1;
  IPC::ParamDeserializer<IPC::Tuple1<int&>> int_reader{IPC::Tuple1<int&>(i)};
  EXPECT_TRUE(int_reader.SerializeOutputParameters(*with_int));
  EXPECT_EQ(i, 10042);
  i = -1;
  // A reply with nothing after its id fails the read, and the referenced int keeps -1.
  EXPECT_FALSE(int_reader.SerializeOutputParameters(*empty));
  EXPECT_EQ(i, -1);

  std::string s;
  IPC::ParamDeserializer<IPC::Tuple1<std::string&>> string_reader{IPC::Tuple1<std::string&>(s)};
  EXPECT_TRUE(string_reader.SerializeOutputParameters(*with_string));
  EXPECT_EQ(s, "1.0.2\\3");
  s = "kept";
  EXPECT_FALSE(string_reader.SerializeOutputParameters(*empty));
  EXPECT_EQ(s, "kept");
}

}  // namespace
