#include "IPC_MsgBuf.h"

IPC_MsgBuf::IPC_MsgBuf() {}

IPC_MsgBuf::IPC_MsgBuf(const void* data, size_t length) { SetData(data, length); }

IPC_MsgBuf::~IPC_MsgBuf() {}

void IPC_MsgBuf::SetData(const void* data, size_t length) {
  if (!data || !length) return;
  m_vecBuf.assign(data, length);
}

const char* IPC_MsgBuf::GetData() const { return m_vecBuf.empty() ? nullptr : m_vecBuf.data(); }

size_t IPC_MsgBuf::GetSize() const { return m_vecBuf.size(); }
