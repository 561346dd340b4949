// The channel's stream decoder: bytes in chunks of any size, partly read
// straight into a pending message; each message is read as the module's
// channel messages.
#include <cstring>

#include "ChannelMsg_ClientHostRequestService.h"
#include "ChannelMsg_ClientQueryId.h"
#include "ChannelMsg_RoutingMessage.h"
#include "FuzzSupport.h"
#include "ipc/message_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Chunks hold 1 to 64 bytes, and bit 0 of data[1] chooses between writing into the decoder's own
  // space and Feed.
  const size_t maxChunk = 1 + data[0] % 64;
  const bool direct = data[1] & 1;
  data += 2;
  size -= 2;
  IPC::MessageDecoder decoder(1 << 20);
  size_t messages = 0;
  // The sink is called once per complete message; |whole| is a buffer the decoder hands over,
  // which is moved into the message.
  auto sink = [&](const char* bytes, size_t length, IPC::MessageBuffer* whole) {
    FUZZ_CHECK(length >= IPC::Message::kHeaderSize);
    FUZZ_CHECK(length == IPC::Message::kHeaderSize + IPC::Message::PeekPayloadSize(bytes));
    IPC::Message msg = whole ? IPC::Message(std::move(*whole)) : IPC::Message(bytes, length);
    int id = 0;
    ChannelMsg_RoutingDataRef ref;
    // Every reader runs on every message and their results are ignored, since only crashes and
    // checks count.
    ChannelMsg_RoutingMessage::Read(&msg, &id, &ref);
    ChannelMsg_ClientQueryId::ReadReplyParam(&msg, &id);
    std::string name;
    ChannelMsg_ClientHostRequestService::ReadReplyParam(&msg, &name);
    ++messages;
    return true;
  };
  size_t pos = 0;
  while (pos < size) {
    size_t room = 0;
    // Asks for room for at least one byte; when no space is given, this chunk goes through Feed.
    char* space = direct ? decoder.DirectSpace(1, &room) : nullptr;
    size_t n = size - pos < maxChunk ? size - pos : maxChunk;
    if (space) {
      // The chunk shrinks to the room given, and pos then moves only by what was copied.
      if (n > room) n = room;
      std::memcpy(space, data + pos, n);
      if (decoder.CommitDirect(n, sink) != IPC::MessageDecoder::RESULT_OK) break;
    } else if (decoder.Feed(reinterpret_cast<const char*>(data) + pos, n, sink) != IPC::MessageDecoder::RESULT_OK) {
      break;
    }
    pos += n;
  }
  // The bytes held for an unfinished message never exceed what was fed.
  FUZZ_CHECK(decoder.pending_size() <= size);
  return 0;
}
