#ifndef IPC_MSGBUF_H_
#define IPC_MSGBUF_H_

#include <cstddef>

#include "base/ref_counted.h"
#include "base/small_blocks.h"
#include "ipc/message_buffer.h"

// A payload on its way between the module's threads. Filled once by its
// constructor and only read afterwards, so holders on several threads share it
// without a lock. Big payloads take their storage from the message block
// cache, so that a steady stream of them does not fault in fresh memory.
class IPC_MsgBuf : public base::RefCountedThreadSafe<IPC_MsgBuf>, public base::SmallObject {
 public:
  IPC_MsgBuf();
  IPC_MsgBuf(const void* data, size_t length);

  // Replaces the contents; a null pointer or zero length leaves them unchanged.
  void SetData(const void* data, size_t length);
  // Null when the buffer is empty.
  const char* GetData() const;
  size_t GetSize() const;

 private:
  friend class base::RefCountedThreadSafe<IPC_MsgBuf>;
  ~IPC_MsgBuf();

  IPC::MessageBuffer m_vecBuf;
};

#endif  // IPC_MSGBUF_H_
