#ifndef IPC_MSGBUF_H_
#define IPC_MSGBUF_H_

#include <cstddef>

#include "base/ref_counted.h"
#include "ipc/shared_bytes.h"

// A payload on its way between the module's threads. Filled once by its
// constructor and only read afterwards, so holders on several threads share it
// without a lock. The routed message that carries it to the peer holds it by
// reference, and a payload read from a channel in a buffer of its own is held
// there, so that its bytes are copied once on their way: by IPC_Send.
class IPC_MsgBuf : public IPC::SharedBytes {
 public:
  IPC_MsgBuf();
  // Copies |length| bytes; empty for a null pointer or a zero length.
  IPC_MsgBuf(const void* data, size_t length);
  // |length| bytes at |data| within the bytes that |owner| holds, kept there
  // by reference; a copy when they are not within them.
  IPC_MsgBuf(const scoped_refptr<IPC::SharedBytes>& owner, const char* data, size_t length);

  // A buffer of its own over the bytes of |buf|, which it keeps: for a
  // charge of its own on the same bytes (see SharedBytes::HoldCharge).
  static scoped_refptr<IPC_MsgBuf> Alias(const scoped_refptr<IPC_MsgBuf>& buf);

  // Replaces the contents; a null pointer or zero length leaves them unchanged.
  void SetData(const void* data, size_t length);
  // Null when the buffer is empty.
  const char* GetData() const;
  size_t GetSize() const;

 private:
  ~IPC_MsgBuf() override;
};

#endif  // IPC_MSGBUF_H_
