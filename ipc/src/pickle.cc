/*
 * Builds and reads a flat message body: a header whose first uint32 holds the payload size, then
 * fields that each start on a 4-byte boundary, with integers copied in host (little-endian) order.
 * Writers append through WriteBytes, which pads the previous field and rewrites the size after
 * every write. One block of SharedBytes may be spliced in by reference: buffer_ keeps only its
 * offset in shared_at_, the size counts it, and WireRuns lists the runs that make up the wire
 * form. PickleIterator walks the payload in aligned steps and fails any read past the end; over a
 * pickle holding shared bytes it reads nothing.
 */
#include "ipc/pickle.h"

#include <climits>
#include <cstring>
#include <utility>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the wire format is little-endian and is copied as is");

namespace IPC {

namespace {

constexpr size_t kAlign = sizeof(uint32_t);

// Rounds up to a multiple of 4. The mask works because kAlign is a power of two: 0 gives 0, 5
// gives 8, and 8 stays 8.
size_t AlignUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

PickleIterator::PickleIterator(const Pickle& pickle)
    : read_ptr_(pickle.shared_ ? nullptr : pickle.payload()),
      read_end_(pickle.shared_ ? nullptr : pickle.end_of_payload()) {}

// Gives the start of the next |length| bytes and moves past them and their padding. It returns
// null, with the position unchanged, when the iterator is empty or fewer bytes remain.
const char* PickleIterator::Advance(size_t length) {
  if (!read_ptr_) return nullptr;
  size_t available = static_cast<size_t>(read_end_ - read_ptr_);
  if (length > available) return nullptr;
  const char* start = read_ptr_;
  // With 6 bytes left, a 5-byte read has a step of 8, so the position lands on the end rather than
  // past it.
  size_t step = AlignUp(length);
  // The padding after the last field is not on the wire: stop at the end.
  read_ptr_ = step > available ? read_end_ : read_ptr_ + step;
  return start;
}

bool PickleIterator::ReadBool(bool* result) {
  // A bool takes a whole 4-byte slot, but only its first byte, the low one in little-endian order,
  // is tested.
  const char* p = Advance(sizeof(int32_t));
  if (!p) return false;
  *result = p[0] != 0;
  return true;
}

bool PickleIterator::ReadInt(int* result) {
  const char* p = Advance(sizeof(int32_t));
  if (!p) return false;
  std::memcpy(result, p, sizeof(int32_t));
  return true;
}

bool PickleIterator::ReadUInt32(uint32_t* result) {
  const char* p = Advance(sizeof(uint32_t));
  if (!p) return false;
  std::memcpy(result, p, sizeof(uint32_t));
  return true;
}

bool PickleIterator::ReadData(const char** data, int* length) {
  // If the length reads but its bytes do not, the iterator rolls back to here, so the prefix is
  // not consumed on its own.
  PickleIterator saved = *this;
  int len = 0;
  if (!ReadInt(&len) || len < 0) {
    *this = saved;
    return false;
  }
  // |data| is left pointing into the pickle's own buffer; no copy is made.
  const char* p = Advance(static_cast<size_t>(len));
  if (!p) {
    *this = saved;
    return false;
  }
  *data = p;
  *length = len;
  return true;
}

bool PickleIterator::ReadString(std::string* result) {
  const char* p = nullptr;
  int len = 0;
  if (!ReadData(&p, &len)) return false;
  result->assign(p, static_cast<size_t>(len));
  return true;
}

// Unlike ReadData, this reads no length prefix: the caller supplies the length.
bool PickleIterator::ReadBytes(const char** data, int length) {
  if (length < 0) return false;
  const char* p = Advance(static_cast<size_t>(length));
  if (!p) return false;
  *data = p;
  return true;
}

bool PickleIterator::SkipBytes(int length) {
  const char* unused = nullptr;
  return ReadBytes(&unused, length);
}

Pickle::Pickle() : Pickle(sizeof(uint32_t)) {}

Pickle::Pickle(size_t header_size)
    : header_size_(AlignUp(header_size < kAlign ? kAlign : header_size)) {
  buffer_.resize(header_size_);
}

namespace {

// Whether |size| bytes at |data| are one pickle with a header of |header_size|.
bool IsWholePickle(const char* data, size_t size, size_t header_size) {
  if (!data || size < header_size) return false;
  uint32_t payload_size = 0;
  std::memcpy(&payload_size, data, sizeof(payload_size));
  return payload_size == size - header_size;
}

}  // namespace

Pickle::Pickle(const char* data, size_t size, size_t header_size) : Pickle(header_size) {
  // The bytes are kept only when the size in their first four bytes equals exactly what follows
  // the aligned header. For example, 24 bytes with an 8-byte header must announce 16. Otherwise
  // the pickle stays empty.
  if (IsWholePickle(data, size, header_size_)) buffer_.assign(data, size);
}

Pickle::Pickle(MessageBuffer&& buffer, size_t header_size)
    : header_size_(AlignUp(header_size < kAlign ? kAlign : header_size)) {
  // Read through a const view: a borrowed buffer stays borrowed.
  const MessageBuffer& whole = buffer;
  // On a mismatch |buffer| is not taken, and the pickle starts with an empty header.
  if (IsWholePickle(whole.data(), whole.size(), header_size_))
    buffer_ = std::move(buffer);
  else
    buffer_.resize(header_size_);
}

Pickle::~Pickle() = default;

void Pickle::UpdatePayloadSize() {
  // Shared bytes are counted even though buffer_ does not hold them, so the size matches the wire.
  uint32_t payload_size = static_cast<uint32_t>(buffer_.size() - header_size_ + shared_size());
  std::memcpy(buffer_.data(), &payload_size, sizeof(payload_size));
}

// Fills |run| and |length| in wire order: the bytes before the shared block, the block itself,
// then the bytes after it. Empty runs are skipped, and the count is returned.
int Pickle::WireRuns(const char* run[3], size_t length[3]) const {
  int n = 0;
  auto add = [&](const char* p, size_t len) {
    if (!len) return;
    run[n] = p;
    length[n++] = len;
  };
  if (!shared_) {
    add(data(), size());
    return n;
  }
  add(data(), shared_at_);
  add(shared_->data(), shared_->size());
  add(data() + shared_at_, size() - shared_at_);
  return n;
}

bool Pickle::WriteBytes(const void* data, size_t length) {
  const size_t shared = shared_size();
  // Padding follows the position on the wire, where the shared bytes sit between fields. For
  // example, with no shared bytes and a 5-byte payload, buffer_ grows to header plus 8 and the new
  // field starts there.
  const size_t wire_payload = payload_size() + shared;
  // The size field is a uint32, so a field that would carry it past UINT32_MAX is refused and the
  // pickle is left unchanged.
  if (length > UINT32_MAX - AlignUp(wire_payload)) return false;
  // Pad the previous field so that this one starts aligned on the wire.
  buffer_.resize(header_size_ + AlignUp(wire_payload) - shared);
  if (length) buffer_.append(static_cast<const char*>(data), length);
  UpdatePayloadSize();
  return true;
}

void Pickle::Reserve(size_t bytes) {
  buffer_.reserve(header_size_ + AlignUp(payload_size()) + bytes);
}

bool Pickle::WriteData(const char* data, int length) {
  if (length < 0) return false;
  // On failure the buffer is cut back to this size, which drops the length prefix and its padding,
  // and the stored size is rewritten.
  size_t before = buffer_.size();
  if (!WriteInt(length)) return false;
  if (length && !WriteBytes(data, static_cast<size_t>(length))) {
    buffer_.resize(before);
    UpdatePayloadSize();
    return false;
  }
  return true;
}

bool Pickle::WriteSharedData(scoped_refptr<SharedBytes> bytes) {
  // A pickle takes only one shared block, and its size must fit the int length prefix.
  if (shared_ || !bytes || bytes->size() > static_cast<size_t>(INT_MAX)) return false;
  if (bytes->size() > UINT32_MAX - sizeof(int32_t) - AlignUp(payload_size())) return false;
  if (!WriteInt(static_cast<int>(bytes->size()))) return false;
  // The shared bytes go on the wire right after their prefix but are not copied into buffer_.
  shared_at_ = buffer_.size();
  shared_ = std::move(bytes);
  UpdatePayloadSize();
  return true;
}

bool Pickle::WriteString(const std::string& value) {
  // Lengths travel as int, so longer strings are refused.
  if (value.size() > static_cast<size_t>(INT_MAX)) return false;
  return WriteData(value.data(), static_cast<int>(value.size()));
}

}  // namespace IPC
