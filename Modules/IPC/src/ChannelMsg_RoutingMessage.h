#ifndef CHANNELMSG_ROUTINGMESSAGE_H_
#define CHANNELMSG_ROUTINGMESSAGE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "ChannelMsg_Types.h"
#include "base/ref_counted.h"
#include "ipc/ipc_message.h"
#include "ipc/shared_bytes.h"

// The routed payload: the user's bytes, an unused flag and the tag.
struct ChannelMsg_RoutingData {
  std::vector<char> m_vecData;
  bool m_bFlag = false;
  int m_iTag = 0;
};

// The same fields read in place: the bytes stay in the message they were read
// from and are valid while it lives. When something holds that message's
// bytes, it is |m_pOwner|, through which the bytes can be kept by reference.
struct ChannelMsg_RoutingDataRef {
  const char* m_pData = nullptr;
  size_t m_nSize = 0;
  bool m_bFlag = false;
  int m_iTag = 0;
  scoped_refptr<IPC::SharedBytes> m_pOwner;
};

// One-way message carrying user data. From a client the id is the target;
// from a server it is the source.
class ChannelMsg_RoutingMessage : public IPC::Message {
 public:
  enum { ID = CHANNELMSG_ROUTING };

  ChannelMsg_RoutingMessage(const int& id, const ChannelMsg_RoutingData& data);
  ChannelMsg_RoutingMessage(const int& id, const ChannelMsg_RoutingDataRef& data);
  // The bytes of |bytes| are carried by reference, not copied.
  ChannelMsg_RoutingMessage(const int& id, scoped_refptr<IPC::SharedBytes> bytes, bool flag,
                            int tag);
  ~ChannelMsg_RoutingMessage() override;

  // Reads id, bytes, flag and tag in order; false when a field is missing or
  // the byte count is negative or larger than the bytes present.
  static bool Read(const IPC::Message* msg, int* id, ChannelMsg_RoutingData* data);
  static bool Read(const IPC::Message* msg, int* id, ChannelMsg_RoutingDataRef* data);
  static void Log(std::string* name, const IPC::Message* msg, std::string* text);
};

#endif  // CHANNELMSG_ROUTINGMESSAGE_H_
