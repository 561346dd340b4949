#ifndef IPC_MESSAGE_DECODER_H_
#define IPC_MESSAGE_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ipc/byte_budget.h"
#include "ipc/ipc_channel.h"
#include "ipc/ipc_message.h"
#include "ipc/message_buffer.h"

namespace IPC {

// Cuts a byte stream into messages. Bytes arrive in chunks of any size; every
// complete message (16 + payload size bytes) is handed to the sink where it
// starts, with no realignment. A message that arrives whole within one chunk is
// handed on in place; only the bytes of a message split across chunks are kept,
// in a buffer sized once for the whole message, which the sink may take over.
class MessageDecoder {
 public:
  enum Result {
    RESULT_OK,       // all bytes consumed; a partial message may be pending
    RESULT_TOO_BIG,  // a message grew past the limit; its bytes are discarded
    RESULT_STOPPED,  // the sink asked to stop; the remaining bytes are discarded
    RESULT_OVER_BUDGET,  // the partial message would pass the budget; discarded
  };

  // The bytes of a partial message are drawn from |budget|.
  explicit MessageDecoder(size_t max_message_size = Channel::kMaximumMessageSize,
                          ByteBudget* budget = &ByteBudget::PartialInput())
      : max_message_size_(max_message_size), budget_(budget) {}
  MessageDecoder(const MessageDecoder&) = delete;
  MessageDecoder& operator=(const MessageDecoder&) = delete;
  ~MessageDecoder() { Reset(); }

  // |sink(const char* data, size_t size, MessageBuffer* whole)| gets each
  // message and returns false to stop decoding. |whole| is non-null when the
  // bytes are a buffer holding just that message; the sink may move it away.
  template <typename Sink>
  Result Feed(const char* data, size_t size, Sink&& sink);

  // Where the next read may go straight into the pending message: its unfilled
  // rest, when at least |min| bytes of it are missing. Null otherwise.
  char* DirectSpace(size_t min, size_t* room);
  // Counts in |n| bytes that were read into DirectSpace.
  template <typename Sink>
  Result CommitDirect(size_t n, Sink&& sink);

  // Bytes of an incomplete message held for the next chunk.
  size_t pending_size() const { return pending_.size(); }
  void Reset() {
    pending_.release();
    Account();
  }

 private:
  // Brings the budget's share of this decoder to the pending bytes. False,
  // with the pending bytes dropped, when they would pass the budget.
  bool Account() {
    const size_t now = pending_.size();
    if (now > charged_ && !budget_->Take(now - charged_)) {
      pending_.release();
      budget_->Give(charged_);
      charged_ = 0;
      return false;
    }
    if (now < charged_) budget_->Give(charged_ - now);
    charged_ = now;
    return true;
  }
  Result Held() { return Account() ? RESULT_OK : RESULT_OVER_BUDGET; }
  // Total length of the message at |data|, given at least 4 bytes.
  static size_t MessageLength(const char* data) {
    return Message::kHeaderSize + Message::PeekPayloadSize(data);
  }
  // Sizes the pending buffer for a message of |length| bytes unless the
  // length is past the limit (such a message fails once its bytes do).
  void ReserveFor(size_t length) {
    if (length <= max_message_size_) pending_.reserve(length);
  }
  template <typename Sink>
  bool DeliverPending(Sink& sink) {
    MessageBuffer whole;
    whole.swap(pending_);
    Account();  // a whole message is no longer partial
    return sink(static_cast<const char*>(whole.data()), whole.size(), &whole);
  }

  size_t max_message_size_;
  ByteBudget* budget_;
  // Bytes of pending_ taken from the budget.
  size_t charged_ = 0;
  MessageBuffer pending_;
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
      if (pending_.size() < sizeof(uint32_t)) return Held();
      ReserveFor(MessageLength(pending_.data()));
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
    if (take < need) return Held();
    if (!DeliverPending(sink)) return RESULT_STOPPED;
  }
  while (size >= sizeof(uint32_t)) {
    size_t length = MessageLength(data);
    if (length > size) break;
    if (length > max_message_size_) return RESULT_TOO_BIG;
    if (!sink(data, length, static_cast<MessageBuffer*>(nullptr))) return RESULT_STOPPED;
    data += length;
    size -= length;
  }
  if (size) {
    if (size >= sizeof(uint32_t)) {
      if (size > max_message_size_) return RESULT_TOO_BIG;
      ReserveFor(MessageLength(data));
    }
    pending_.assign(data, size);
    return Held();
  }
  return RESULT_OK;
}

inline char* MessageDecoder::DirectSpace(size_t min, size_t* room) {
  if (pending_.size() < sizeof(uint32_t)) return nullptr;
  size_t length = MessageLength(pending_.data());
  if (length > max_message_size_) return nullptr;
  size_t need = length - pending_.size();
  if (need < min) return nullptr;
  pending_.reserve(length);
  *room = need;
  return pending_.spare();
}

template <typename Sink>
MessageDecoder::Result MessageDecoder::CommitDirect(size_t n, Sink&& sink) {
  pending_.grow(n);
  if (pending_.size() < MessageLength(pending_.data())) return Held();
  return DeliverPending(sink) ? RESULT_OK : RESULT_STOPPED;
}

}  // namespace IPC

#endif  // IPC_MESSAGE_DECODER_H_
