#include "ipc/shared_bytes.h"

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

SharedBytes::~SharedBytes() {}

void SharedBytes::Assign(const void* data, size_t size) {
  owner_ = nullptr;
  storage_.assign(data, size);
  data_ = storage_.data();
  size_ = size;
}

}  // namespace IPC
