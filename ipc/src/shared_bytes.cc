#include "ipc/shared_bytes.h"

#include <cstring>
#include <utility>

namespace IPC {

SharedBytes::SharedBytes(const void* data, size_t size) {
  if (data) Assign(data, size);
}

SharedBytes::SharedBytes(MessageBuffer&& storage)
    : storage_(std::move(storage)), data_(storage_.data()), size_(storage_.size()) {}

SharedBytes::SharedBytes(const scoped_refptr<SharedBytes>& owner, const char* data, size_t size) {
  const bool within = owner && data >= owner->data() && size <= owner->size() &&
                      size_t(data - owner->data()) <= owner->size() - size;
  if (!within) {
    if (data) Assign(data, size);
    return;
  }
  owner_ = owner;
  data_ = data;
  size_ = size;
}

SharedBytes::~SharedBytes() {
  if (charge_) charge_budget_->Give(charge_);
}

// With its bytes inline, the object fills a 192-byte block.
static_assert(sizeof(SharedBytes) <= 192, "SharedBytes outgrew its block class");

void SharedBytes::Assign(const void* data, size_t size) {
  // |data| may lie within the bytes being replaced, or within the holder's
  // bytes they refer to: both stay until the copy is made.
  scoped_refptr<SharedBytes> old_owner = std::move(owner_);
  if (size <= kInlineSize) {
    std::memmove(inline_, data, size);
    storage_ = MessageBuffer();
    data_ = inline_;
  } else {
    storage_.assign(data, size);
    data_ = storage_.data();
  }
  size_ = size;
}

}  // namespace IPC
