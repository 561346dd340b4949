/*
 * Tests the channel messages' wire form and their readers. Routing messages are compared byte for
 * byte with fixed tables and read back. The reader's rejection rules are tried on hand-built
 * payloads. The sync request and reply messages are checked for their header fields, their reply
 * parameters and their placement in a byte stream fed to a MessageDecoder. Bytes gives a message's
 * bytes in the form the tests compare with Bytes_t.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ChannelMsg_ClientHostRequestService.h"
#include "ChannelMsg_ClientQueryId.h"
#include "ChannelMsg_RoutingMessage.h"
#include "Host/IPC_MsgBuf.h"
#include "ipc/message_decoder.h"
#include "wire_bytes.h"

namespace {

using Bytes_t = std::vector<unsigned char>;

// Builds user-tagged routing data from a string; m_bFlag keeps its default.
ChannelMsg_RoutingData UserData(const std::string& bytes) {
  ChannelMsg_RoutingData d;
  d.m_vecData.assign(bytes.begin(), bytes.end());
  d.m_iTag = IPC_MSG_TAG_USER;
  return d;
}

TEST(ChannelMessagesTest, RoutingMessageWorkedExample) {
  // The tag read back below is -1, not the user tag the message was built with, and the flag reads
  // false.
  ChannelMsg_RoutingMessage m(10000, UserData("abc"));
  EXPECT_EQ(Bytes(m), (Bytes_t{0x14, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0x23, 0, 0, 0, 0x02, 0,
                               0, 0, 0x10, 0x27, 0, 0, 0x03, 0, 0, 0, 0x61, 0x62, 0x63, 0,
                               0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  int id = 0;
  ChannelMsg_RoutingData d;
  ASSERT_TRUE(ChannelMsg_RoutingMessage::Read(&m, &id, &d));
  EXPECT_EQ(id, 10000);
  EXPECT_EQ(std::string(d.m_vecData.begin(), d.m_vecData.end()), "abc");
  EXPECT_FALSE(d.m_bFlag);
  EXPECT_EQ(d.m_iTag, -1);
}

TEST(ChannelMessagesTest, EmptyRoutingMessageHasPayloadSixteen) {
  // Even with no data bytes, the payload is 16 bytes.
  ChannelMsg_RoutingMessage m(-1, UserData(""));
  EXPECT_EQ(m.payload_size(), 16u);
  int id = 0;
  // |d| starts with one byte, so finding it empty afterwards shows that Read replaces the data
  // instead of appending to it.
  ChannelMsg_RoutingData d = UserData("x");
  ASSERT_TRUE(ChannelMsg_RoutingMessage::Read(&m, &id, &d));
  EXPECT_TRUE(d.m_vecData.empty());
}

// Bytes carried by reference go on the wire exactly as copied ones do, a
// received message's bytes can be kept and forwarded without a copy, and what
// keeps them outlives the message they came in.
TEST(ChannelMessagesTest, SharedBytesGoOnTheWireAsCopiedOnesAndOutliveTheirMessage) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{4099}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    ChannelMsg_RoutingMessage copied(7, UserData(bytes));
    // The same bytes go in by reference through an IPC_MsgBuf rather than as a copied vector.
    ChannelMsg_RoutingMessage shared(7, new IPC_MsgBuf(bytes.data(), bytes.size()), false,
                                     IPC_MSG_TAG_USER);
    const Bytes_t wire = Bytes(copied);
    ASSERT_EQ(wire, Bytes(shared));
    // The copied message's payload size equals the shared one's wire size less the message header.
    EXPECT_EQ(copied.payload_size(), shared.wire_size() - IPC::Message::kHeaderSize);

    // Received as a message that filled a buffer of its own.
    IPC::MessageBuffer whole;
    whole.assign(wire.data(), wire.size());
    scoped_refptr<IPC_MsgBuf> kept;
    std::unique_ptr<ChannelMsg_RoutingMessage> forwarded;
    {
      // The received message takes over the bytes of |whole|; it and everything read from it go
      // out of scope at the closing brace.
      IPC::Message received(make_scoped_refptr(new IPC::SharedBytes(std::move(whole))));
      int id = 0;
      ChannelMsg_RoutingDataRef d;
      ASSERT_TRUE(ChannelMsg_RoutingMessage::Read(&received, &id, &d));
      // Read hands out the message's own byte owner, so a reader can keep the bytes alive without
      // copying them.
      ASSERT_EQ(received.bytes_owner(), d.m_pOwner);
      kept = new IPC_MsgBuf(d.m_pOwner, d.m_pData, d.m_nSize);
      if (size) {
        // Same address means |kept| points into the received buffer; this is checked only for a
        // non-empty payload.
        EXPECT_EQ(d.m_pData, kept->GetData()) << "copied instead of kept";
      }
      forwarded.reset(new ChannelMsg_RoutingMessage(7, kept, d.m_bFlag, d.m_iTag));
    }
    // |received| is gone by now, yet |kept| still reads the original bytes through the owner it
    // holds.
    EXPECT_EQ(bytes, std::string(kept->data(), kept->size()));
    EXPECT_EQ(wire, Bytes(*forwarded));
    // A copy (one per receiver of a broadcast) carries the same bytes.
    EXPECT_EQ(wire, Bytes(IPC::Message(*forwarded)));
  }
}

// A routing message built from raw payload words.
IPC::Message RawRouting(const Bytes_t& payload) {
  IPC::Message m(IPC::Message::MSG_ROUTING_CONTROL, CHANNELMSG_ROUTING,
                 IPC::Message::PRIORITY_NORMAL);
  m.WriteBytes(payload.data(), payload.size());
  return m;
}

TEST(ChannelMessagesTest, RoutingReadRules) {
  struct Case {
    const char* what;
    Bytes_t payload;
    bool ok;
    bool flag;
  } cases[] = {
      {"count exceeds the bytes", {5, 0, 0, 0, 9, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, false, false},
      {"negative count", {5, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, false, false},
      {"tag missing", {5, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0}, false, false},
      {"flag byte 7 reads true", {5, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, true, true},
      {"extra bytes ignored", {5, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, true, false},
  };
  for (const Case& c : cases) {
    // |id| starts at 42 so that a failed read can be shown to leave it untouched.
    IPC::Message m = RawRouting(c.payload);
    int id = 42;
    ChannelMsg_RoutingData d;
    EXPECT_EQ(ChannelMsg_RoutingMessage::Read(&m, &id, &d), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(id, 5) << c.what;
      EXPECT_EQ(d.m_bFlag, c.flag) << c.what;
      EXPECT_EQ(d.m_iTag, -1) << c.what;
    } else {
      // A rejected payload leaves |id| unchanged.
      EXPECT_EQ(id, 42) << c.what;
    }
  }
}

TEST(ChannelMessagesTest, SyncRequestsHaveTheirTypeAndFlags) {
  int id = -1;
  std::string name;
  ChannelMsg_ClientQueryId q(&id);
  ChannelMsg_ClientHostRequestService r(&name);
  for (const IPC::Message* m : {static_cast<const IPC::Message*>(&q),
                                static_cast<const IPC::Message*>(&r)}) {
    // Both requests share one header: size 20 less payload 4 leaves a 16-byte header.
    EXPECT_EQ(m->routing_id(), 0x7FFFFFFF);
    EXPECT_EQ(m->flags(), 0x26u);
    EXPECT_EQ(m->payload_size(), 4u);
    EXPECT_EQ(m->size(), 20u);
  }
  EXPECT_EQ(q.type(), 29u);
  EXPECT_EQ(r.type(), 24u);
  // A query-id request has no send parameters, and reading them still succeeds.
  EXPECT_TRUE(ChannelMsg_ClientQueryId::ReadSendParam(&q));
}

TEST(ChannelMessagesTest, RequestServiceReplyIsTwentyFourPlusNameAndNextMessageFollowsUnaligned) {
  std::string out;
  ChannelMsg_ClientHostRequestService req(&out);
  std::unique_ptr<IPC::Message> reply(IPC::SyncMessage::GenerateReply(&req));
  const std::string name = "1234.0.98765\\42";  // 15 bytes
  ChannelMsg_ClientHostRequestService::WriteReplyParams(reply.get(), name);
  // The reply payload is 8 + 15 = 23 bytes, and the whole reply is 24 + 15 = 39 bytes.
  EXPECT_EQ(reply->payload_size(), 8 + name.size());
  EXPECT_EQ(reply->size(), 24 + name.size());

  // The reply's deserializer fills the caller's string.
  std::unique_ptr<IPC::MessageReplyDeserializer> reader(req.GetReplyDeserializer());
  // The deserializer writes into |out|, the string the request was built with.
  ASSERT_TRUE(reader->SerializeOutputParameters(*reply));
  EXPECT_EQ(out, name);

  // A routing message right after it starts at offset 39 and is read from there.
  ChannelMsg_RoutingMessage next(7, UserData("hi"));
  std::string stream(reply->data(), reply->size());
  // The routing message is appended directly after the 39-byte reply, with no padding between
  // them.
  stream.append(next.data(), next.size());
  IPC::MessageDecoder decoder;
  std::vector<IPC::Message> got;
  decoder.Feed(stream.data(), stream.size(), [&](const char* d, size_t n, IPC::MessageBuffer*) {
    got.emplace_back(d, n);
    return true;
  });
  // Two messages show that the decoder found the second one at its unaligned start.
  ASSERT_EQ(got.size(), 2u);
  std::string read_name;
  EXPECT_TRUE(ChannelMsg_ClientHostRequestService::ReadReplyParam(&got[0], &read_name));
  EXPECT_EQ(read_name, name);
  int id = 0;
  ChannelMsg_RoutingData d;
  ASSERT_TRUE(ChannelMsg_RoutingMessage::Read(&got[1], &id, &d));
  EXPECT_EQ(id, 7);
}

TEST(ChannelMessagesTest, QueryIdWithoutSyncFlagIsAnsweredWithIdZero) {
  // Built as a plain message, without the sync request's header.
  IPC::Message plain(IPC::Message::MSG_ROUTING_CONTROL, CHANNELMSG_QUERY_ID,
                     IPC::Message::PRIORITY_NORMAL);
  EXPECT_TRUE(ChannelMsg_ClientQueryId::ReadSendParam(&plain));
  std::unique_ptr<IPC::Message> reply(IPC::SyncMessage::GenerateReply(&plain));
  ChannelMsg_ClientQueryId::WriteReplyParams(reply.get(), 10001);
  // With no sync header to copy, the reply carries message id 0.
  EXPECT_EQ(IPC::SyncMessage::GetMessageId(*reply), 0);
  int id = -1;
  EXPECT_TRUE(ChannelMsg_ClientQueryId::ReadReplyParam(reply.get(), &id));
  EXPECT_EQ(id, 10001);
}

TEST(ChannelMessagesTest, LogNamesTheClass) {
  std::string name, text;
  ChannelMsg_RoutingMessage m(1, UserData("a"));
  ChannelMsg_RoutingMessage::Log(&name, &m, &text);
  EXPECT_EQ(name, "ChannelMsg_RoutingMessage");
  // The name comes out even with a null message and text.
  ChannelMsg_ClientQueryId::Log(&name, nullptr, nullptr);
  EXPECT_EQ(name, "ChannelMsg_ClientQueryId");
  ChannelMsg_ClientHostRequestService::Log(&name, &m, &text);
  EXPECT_EQ(name, "ChannelMsg_ClientHostRequestService");
  // Only the text of the last Log call is checked.
  EXPECT_EQ(text, "");
}

}  // namespace
