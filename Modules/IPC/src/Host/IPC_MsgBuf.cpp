/*
 * Builds and reads the payload buffers passed between threads, over IPC::SharedBytes, either by
 * copying a caller's bytes or by referring to bytes that another buffer holds.
 */
#include "IPC_MsgBuf.h"

IPC_MsgBuf::IPC_MsgBuf() {}

// A null pointer or a zero length both give an empty buffer: (p, 0) and (nullptr, 5) each pass
// (nullptr, 0) on.
IPC_MsgBuf::IPC_MsgBuf(const void* data, size_t length)
    : IPC::SharedBytes(data && length ? data : nullptr, data ? length : 0) {}

IPC_MsgBuf::IPC_MsgBuf(const scoped_refptr<IPC::SharedBytes>& owner, const char* data,
                       size_t length)
    : IPC::SharedBytes(owner, data, length) {}

IPC_MsgBuf::~IPC_MsgBuf() {}

scoped_refptr<IPC_MsgBuf> IPC_MsgBuf::Alias(const scoped_refptr<IPC_MsgBuf>& buf) {
  return new IPC_MsgBuf(buf, buf->GetData(), buf->GetSize());
}

void IPC_MsgBuf::SetData(const void* data, size_t length) {
  if (!data || !length) return;
  Assign(data, length);
}

const char* IPC_MsgBuf::GetData() const { return size() ? data() : nullptr; }

size_t IPC_MsgBuf::GetSize() const { return size(); }
