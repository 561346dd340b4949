/*
 * Exercises MessageDecoder, which cuts a byte stream into whole IPC messages. Any chunking must
 * give the same messages in order, and whole messages in one chunk are passed on in place. The
 * rest of a large message can instead be read straight into its buffer, and a sink returning false
 * stops decoding. The tests also check the size limit on the whole message, whether split or not,
 * and a ByteBudget shared by several decoders that caps the bytes held in partial messages.
 */
#include "ipc/message_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ipc/ipc_message.h"

namespace {

// A stream of messages whose lengths are not multiples of 4, so that most of
// them start at unaligned offsets.
struct Stream {
  std::string bytes;
  std::vector<std::string> messages;
};

// Forty messages with routing id i and type 100 + i. Every fifth has no payload; the others carry
// a string of i * 7 % 23 bytes, so i = 2 gets 14. Message 17 also gets a 10000-byte string.
Stream MakeStream() {
  Stream s;
  for (int i = 0; i < 40; ++i) {
    IPC::Message m(i, 100 + i, IPC::Message::PRIORITY_NORMAL);
    if (i % 5 != 0) m.WriteString(std::string(i * 7 % 23, static_cast<char>('a' + i % 26)));
    if (i == 17) m.WriteString(std::string(10000, 'z'));  // spans many chunks
    // Each message's bytes are kept both on their own and in the joined stream, so decoded output
    // can be compared one to one.
    s.messages.emplace_back(m.data(), m.size());
    s.bytes += s.messages.back();
  }
  return s;
}

// Feeds |bytes| in chunks whose sizes come from |next_chunk| and collects the
// messages.
template <typename NextChunk>
std::vector<std::string> Decode(const std::string& bytes, NextChunk next_chunk) {
  IPC::MessageDecoder decoder;
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    // The last chunk is clipped to what remains.
    size_t n = std::min(next_chunk(), bytes.size() - pos);
    EXPECT_EQ(decoder.Feed(bytes.data() + pos, n,
                           [&](const char* d, size_t len, IPC::MessageBuffer*) {
                             // Copied out, because the pointer may point into the bytes just fed.
                             out.emplace_back(d, len);
                             return true;
                           }),
              IPC::MessageDecoder::RESULT_OK);
    pos += n;
  }
  // Once every byte is fed, no partial message may remain.
  EXPECT_EQ(decoder.pending_size(), 0u);
  return out;
}

TEST(MessageDecoderTest, MessagesComeOutWholeAndInOrderForAnyChunking) {
  Stream s = MakeStream();
  // A fixed seed makes the random chunk sizes the same on every run.
  std::mt19937 gen(12345);
  std::uniform_int_distribution<size_t> small(1, 9), large(1, 5000);
  // Chunk sizes run from one byte up to the whole stream at once.
  EXPECT_EQ(Decode(s.bytes, [] { return size_t{1}; }), s.messages);
  EXPECT_EQ(Decode(s.bytes, [&] { return small(gen); }), s.messages);
  EXPECT_EQ(Decode(s.bytes, [&] { return large(gen); }), s.messages);
  EXPECT_EQ(Decode(s.bytes, [] { return size_t{4096}; }), s.messages);
  EXPECT_EQ(Decode(s.bytes, [&] { return s.bytes.size(); }), s.messages);
}

// Decodes |bytes| the way a channel reads a socket: the rest of a big
// message goes straight into its buffer, everything else through chunks. The
// sink takes every buffer it is offered, as a message.
std::vector<std::string> DecodeDirect(const std::string& bytes, size_t chunk, size_t min,
                                      int* taken) {
  IPC::MessageDecoder decoder;
  std::vector<std::string> out;
  auto sink = [&](const char* d, size_t len, IPC::MessageBuffer* whole) {
    // A message completed through direct reads arrives with its own buffer, which is moved into a
    // Message; |d| must be that buffer's start.
    if (whole) {
      EXPECT_EQ(d, whole->data());
      IPC::Message m(std::move(*whole));
      EXPECT_EQ(len, m.size());
      out.emplace_back(m.data(), m.size());
      ++*taken;
    } else {
      out.emplace_back(d, len);
    }
    return true;
  };
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t room = 0;
    // Direct space points into the pending message's buffer. It is offered only when at least
    // |min| of that message's bytes are still missing, and |room| says how many are missing.
    char* direct = decoder.DirectSpace(min, &room);
    // Writes into the pending buffer never exceed |room|.
    size_t n = std::min({chunk, bytes.size() - pos, direct ? room : chunk});
    if (direct) {
      std::memcpy(direct, bytes.data() + pos, n);
      EXPECT_EQ(decoder.CommitDirect(n, sink), IPC::MessageDecoder::RESULT_OK);
    } else {
      EXPECT_EQ(decoder.Feed(bytes.data() + pos, n, sink), IPC::MessageDecoder::RESULT_OK);
    }
    pos += n;
  }
  EXPECT_EQ(decoder.pending_size(), 0u);
  return out;
}

TEST(MessageDecoderTest, ReadsIntoThePendingMessageGiveTheSameMessages) {
  Stream s = MakeStream();
  for (size_t chunk : {size_t{7}, size_t{100}, size_t{4096}}) {
    for (size_t min : {size_t{1}, size_t{64}, size_t{5000}}) {
      int taken = 0;
      EXPECT_EQ(DecodeDirect(s.bytes, chunk, min, &taken), s.messages) << chunk << "/" << min;
      // Message 17 is longer than every |min| tried, so each combination is expected to use the
      // direct path at least once.
      EXPECT_GT(taken, 0) << chunk << "/" << min;
    }
  }
}

TEST(MessageDecoderTest, NoDirectSpaceForAMessagePastTheLimit) {
  // Only a header is fed: its first four bytes announce a 1000-byte payload, none of which
  // follows.
  std::string head(IPC::Message::kHeaderSize, '\0');
  uint32_t payload = 1000;
  std::memcpy(&head[0], &payload, 4);
  auto sink = [](const char*, size_t, IPC::MessageBuffer*) { return true; };
  size_t room = 0;
  IPC::MessageDecoder small(100);
  ASSERT_EQ(small.Feed(head.data(), head.size(), sink), IPC::MessageDecoder::RESULT_OK);
  // Header plus 1000 bytes is past the 100-byte limit, so no direct space is offered. Under the
  // 2000 limit the space is exactly the 1000 missing bytes.
  EXPECT_EQ(nullptr, small.DirectSpace(1, &room));
  IPC::MessageDecoder big(2000);
  ASSERT_EQ(big.Feed(head.data(), head.size(), sink), IPC::MessageDecoder::RESULT_OK);
  ASSERT_NE(nullptr, big.DirectSpace(1, &room));
  EXPECT_EQ(1000u, room);
  EXPECT_EQ(nullptr, big.DirectSpace(1001, &room));  // fewer bytes missing than asked
}

TEST(MessageDecoderTest, WholeMessagesAreHandedOnInPlace) {
  Stream s = MakeStream();
  IPC::MessageDecoder decoder;
  size_t offset = 0;
  int count = 0;
  decoder.Feed(s.bytes.data(), s.bytes.size(), [&](const char* d, size_t len, IPC::MessageBuffer*) {
    // Each message arrives as a pointer into the fed bytes at its running offset, not as a copy.
    EXPECT_EQ(d, s.bytes.data() + offset);
    offset += len;
    ++count;
    return true;
  });
  EXPECT_EQ(count, 40);
}

TEST(MessageDecoderTest, StopDiscardsTheRest) {
  Stream s = MakeStream();
  IPC::MessageDecoder decoder;
  int count = 0;
  // The third call returns false, so decoding ends with RESULT_STOPPED and the remaining 37
  // messages are never delivered.
  EXPECT_EQ(decoder.Feed(s.bytes.data(), s.bytes.size(),
                         [&](const char*, size_t, IPC::MessageBuffer*) { return ++count < 3; }),
            IPC::MessageDecoder::RESULT_STOPPED);
  EXPECT_EQ(count, 3);
}

// A message of |total| bytes on the wire (header included).
std::string MessageOfLength(size_t total) {
  IPC::Message m(1, 2, IPC::Message::PRIORITY_NORMAL);
  // |total| must be at least kHeaderSize. WriteBytes adds no length prefix, so the message is
  // expected to be exactly |total| bytes.
  std::string filler(total - IPC::Message::kHeaderSize, 'q');
  m.WriteBytes(filler.data(), filler.size());
  return std::string(m.data(), m.size());
}

TEST(MessageDecoderTest, LimitAppliesToTheMessageWholeOrSplit) {
  const size_t kMax = 64;
  struct Case {
    size_t length;
    size_t chunk;
    IPC::MessageDecoder::Result result;
  } cases[] = {
      {kMax, kMax, IPC::MessageDecoder::RESULT_OK},
      {kMax, 5, IPC::MessageDecoder::RESULT_OK},
      {kMax + 1, kMax + 1, IPC::MessageDecoder::RESULT_TOO_BIG},
      {kMax + 1, 5, IPC::MessageDecoder::RESULT_TOO_BIG},
      {kMax + 3, kMax, IPC::MessageDecoder::RESULT_TOO_BIG},
  };
  // 64 bytes pass whether whole or in 5-byte chunks. 65 bytes are refused either way, and so is 67
  // fed as 64 then 3. A refused message delivers nothing and leaves nothing pending.
  for (const Case& c : cases) {
    std::string msg = MessageOfLength(c.length);
    IPC::MessageDecoder decoder(kMax);
    IPC::MessageDecoder::Result result = IPC::MessageDecoder::RESULT_OK;
    int delivered = 0;
    // Feeding stops at the first result other than OK.
    for (size_t pos = 0; pos < msg.size() && result == IPC::MessageDecoder::RESULT_OK;
         pos += c.chunk) {
      result = decoder.Feed(msg.data() + pos, std::min(c.chunk, msg.size() - pos),
                            [&](const char*, size_t, IPC::MessageBuffer*) { return ++delivered, true; });
    }
    EXPECT_EQ(result, c.result) << c.length << "/" << c.chunk;
    EXPECT_EQ(delivered, c.result == IPC::MessageDecoder::RESULT_OK ? 1 : 0);
    if (c.result == IPC::MessageDecoder::RESULT_TOO_BIG) {
      EXPECT_EQ(decoder.pending_size(), 0u);
    }
  }
}

TEST(MessageDecoderTest, PartialMessagesOfAllDecodersShareOneBudget) {
  using IPC::MessageDecoder;
  // Let go after the decoders, which give their bytes back as they go.
  std::unique_ptr<IPC::ByteBudget, void (*)(IPC::ByteBudget*)> held(
      new IPC::ByteBudget(100), [](IPC::ByteBudget* b) { b->Unhold(); });
  // A budget of 100 bytes covers the partial messages of both decoders.
  IPC::ByteBudget& budget = *held;
  MessageDecoder a(IPC::Channel::kMaximumMessageSize, &budget);
  MessageDecoder b(IPC::Channel::kMaximumMessageSize, &budget);
  const std::string msg = MessageOfLength(80);
  int delivered = 0;
  auto sink = [&](const char*, size_t, IPC::MessageBuffer*) { return ++delivered, true; };

  // What one decoder holds leaves the rest of the budget to the others.
  EXPECT_EQ(MessageDecoder::RESULT_OK, a.Feed(msg.data(), 60, sink));
  EXPECT_EQ(MessageDecoder::RESULT_OK, b.Feed(msg.data(), 40, sink));
  EXPECT_EQ(100u, budget.used());
  EXPECT_EQ(MessageDecoder::RESULT_OVER_BUDGET, b.Feed(msg.data() + 40, 1, sink));
  EXPECT_EQ(0u, b.pending_size());
  EXPECT_EQ(60u, budget.used());

  // A message that completes gives its bytes back.
  EXPECT_EQ(MessageDecoder::RESULT_OK, a.Feed(msg.data() + 60, 20, sink));
  EXPECT_EQ(1, delivered);
  EXPECT_EQ(0u, budget.used());

  // Bytes read straight into the pending message count as well, and a
  // decoder that goes gives back what it held.
  {
    MessageDecoder c(IPC::Channel::kMaximumMessageSize, &budget);
    const std::string big = MessageOfLength(200);
    ASSERT_EQ(MessageDecoder::RESULT_OK, c.Feed(big.data(), 16, sink));
    size_t room = 0;
    char* direct = c.DirectSpace(1, &room);
    ASSERT_NE(nullptr, direct);
    std::memcpy(direct, big.data() + 16, 50);
    // c holds 16 fed plus 50 read directly, 66 in all. Another 40 would make 106, so that commit
    // fails and c drops all it held.
    EXPECT_EQ(MessageDecoder::RESULT_OK, c.CommitDirect(50, sink));
    EXPECT_EQ(66u, budget.used());
    std::memcpy(c.DirectSpace(1, &room), big.data() + 66, 40);
    EXPECT_EQ(MessageDecoder::RESULT_OVER_BUDGET, c.CommitDirect(40, sink));
    EXPECT_EQ(0u, budget.used());
    // After the failure, c starts afresh on a new message.
    ASSERT_EQ(MessageDecoder::RESULT_OK, c.Feed(big.data(), 30, sink));
    EXPECT_EQ(30u, budget.used());
  }
  // c gave back its 30 bytes when it went out of scope.
  EXPECT_EQ(0u, budget.used());
}

TEST(MessageDecoderTest, PendingMessageGrowingPastTheRealLimitFails) {
  // The header announces a payload of 200 MiB; the bytes arrive in 1 MiB reads.
  std::string head(IPC::Message::kHeaderSize, '\0');
  uint32_t payload = 200u * 1024 * 1024;
  std::memcpy(&head[0], &payload, 4);
  std::string chunk(1024 * 1024, 'x');
  IPC::MessageDecoder decoder;
  auto sink = [](const char*, size_t, IPC::MessageBuffer*) { return true; };
  // The header alone, announcing 200 MiB, is accepted, so the failure can only come as the bytes
  // pile up.
  ASSERT_EQ(decoder.Feed(head.data(), head.size(), sink), IPC::MessageDecoder::RESULT_OK);
  size_t fed = head.size();
  IPC::MessageDecoder::Result r = IPC::MessageDecoder::RESULT_OK;
  // The loop ends at the first failure or once the announced message would be complete.
  while (r == IPC::MessageDecoder::RESULT_OK && fed < 16 + size_t{payload}) {
    r = decoder.Feed(chunk.data(), chunk.size(), sink);
    fed += chunk.size();
  }
  EXPECT_EQ(r, IPC::MessageDecoder::RESULT_TOO_BIG);
  // The failure comes after more than kMaximumMessageSize bytes, but no later than one 1 MiB read
  // beyond that.
  EXPECT_GT(fed, IPC::Channel::kMaximumMessageSize);
  EXPECT_LE(fed, IPC::Channel::kMaximumMessageSize + chunk.size());
}

}  // namespace
