#ifndef IPC_MESSAGE_DECODER_H_
#define IPC_MESSAGE_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ipc/ipc_channel.h"
#include "ipc/ipc_message.h"

namespace IPC {

// Cuts a byte stream into messages. Bytes arrive in chunks of any size; every
// complete message (16 + payload size bytes) is handed to the sink where it
// starts, with no realignment. A message that arrives whole within one chunk is
// handed on in place; only the bytes of a message split across chunks are kept.
class MessageDecoder {
 public:
  enum Result {
    RESULT_OK,       // all bytes consumed; a partial message may be pending
    RESULT_TOO_BIG,  // a message grew past the limit; its bytes are discarded
    RESULT_STOPPED,  // the sink asked to stop; the remaining bytes are discarded
  };

  explicit MessageDecoder(size_t max_message_size = Channel::kMaximumMessageSize)
      : max_message_size_(max_message_size) {}

  // |sink(const char* data, size_t size)| returns false to stop decoding.
  template <typename Sink>
  Result Feed(const char* data, size_t size, Sink&& sink);

  // Bytes of an incomplete message held for the next chunk.
  size_t pending_size() const { return pending_.size(); }
  void Reset() { std::string().swap(pending_); }

 private:
  // Total length of the message at |data|, given at least 4 bytes.
  static size_t MessageLength(const char* data) {
    return Message::kHeaderSize + Message::PeekPayloadSize(data);
  }

  size_t max_message_size_;
  std::string pending_;
};

template <typename Sink>
MessageDecoder::Result MessageDecoder::Feed(const char* data, size_t size, Sink&& sink) {
  if (!pending_.empty()) {
    // Complete the pending message first, taking only the bytes it needs.
    if (pending_.size() < sizeof(uint32_t)) {
      size_t take = sizeof(uint32_t) - pending_.size();
      if (take > size) take = size;
      pending_.append(data, take);
      data += take;
      size -= take;
      if (pending_.size() < sizeof(uint32_t)) return RESULT_OK;
    }
    size_t need = MessageLength(pending_.data()) - pending_.size();
    size_t take = need < size ? need : size;
    if (pending_.size() + take > max_message_size_) {
      Reset();
      return RESULT_TOO_BIG;
    }
    pending_.append(data, take);
    data += take;
    size -= take;
    if (take < need) return RESULT_OK;
    std::string whole;
    whole.swap(pending_);
    if (!sink(static_cast<const char*>(whole.data()), whole.size())) return RESULT_STOPPED;
  }
  while (size >= sizeof(uint32_t)) {
    size_t length = MessageLength(data);
    if (length > size) break;
    if (length > max_message_size_) return RESULT_TOO_BIG;
    if (!sink(data, length)) return RESULT_STOPPED;
    data += length;
    size -= length;
  }
  if (size) {
    if (size >= sizeof(uint32_t) && size > max_message_size_) return RESULT_TOO_BIG;
    pending_.assign(data, size);
  }
  return RESULT_OK;
}

}  // namespace IPC

#endif  // IPC_MESSAGE_DECODER_H_
