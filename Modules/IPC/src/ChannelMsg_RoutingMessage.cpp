/*
 * Builds and parses the one-way routing message: an int id, a length-prefixed byte block, a bool
 * flag and an int tag, in that order. The three constructors differ only in where the bytes come
 * from: a vector (through a borrowed view), a view, or shared bytes carried by reference. Reading
 * in place returns a view into the message along with the message's bytes owner, and the copying
 * Read is built on top of it.
 */
#include "ChannelMsg_RoutingMessage.h"

#include <utility>

#include "ipc/ipc_param_traits.h"

namespace {

// The view borrows the vector's storage, which is valid only while |data| lives; the constructor
// uses it at once.
ChannelMsg_RoutingDataRef RefTo(const ChannelMsg_RoutingData& data) {
  ChannelMsg_RoutingDataRef ref;
  ref.m_pData = data.m_vecData.data();
  ref.m_nSize = data.m_vecData.size();
  ref.m_bFlag = data.m_bFlag;
  ref.m_iTag = data.m_iTag;
  return ref;
}

}  // namespace

ChannelMsg_RoutingMessage::ChannelMsg_RoutingMessage(const int& id,
                                                     const ChannelMsg_RoutingData& data)
    : ChannelMsg_RoutingMessage(id, RefTo(data)) {}

ChannelMsg_RoutingMessage::ChannelMsg_RoutingMessage(const int& id,
                                                     const ChannelMsg_RoutingDataRef& data)
    : IPC::Message(MSG_ROUTING_CONTROL, ID, PRIORITY_NORMAL) {
  // id, byte count, bytes (padded to 4), flag, tag: one allocation.
  Reserve(4 + 4 + ((data.m_nSize + 3) & ~size_t{3}) + 4 + 4);
  IPC::WriteParam(this, id);
  WriteData(data.m_pData, static_cast<int>(data.m_nSize));
  IPC::WriteParam(this, data.m_bFlag);
  IPC::WriteParam(this, data.m_iTag);
}

ChannelMsg_RoutingMessage::ChannelMsg_RoutingMessage(const int& id,
                                                     scoped_refptr<IPC::SharedBytes> bytes,
                                                     bool flag, int tag)
    : IPC::Message(MSG_ROUTING_CONTROL, ID, PRIORITY_NORMAL) {
  // id, byte count, then (after the shared bytes) their padding, flag, tag.
  Reserve(4 + 4 + 3 + 4 + 4);
  IPC::WriteParam(this, id);
  // Bytes that no count can describe go as none.
  if (!WriteSharedData(std::move(bytes))) WriteData(nullptr, 0);
  IPC::WriteParam(this, flag);
  IPC::WriteParam(this, tag);
}

ChannelMsg_RoutingMessage::~ChannelMsg_RoutingMessage() = default;

bool ChannelMsg_RoutingMessage::Read(const IPC::Message* msg, int* id,
                                     ChannelMsg_RoutingDataRef* data) {
  // The iterator starts at the payload, with no sync header to skip, since this message is not
  // sync.
  IPC::PickleIterator iter(*msg);
  ChannelMsg_RoutingDataRef read;
  int read_id = 0;
  int length = 0;
  if (!IPC::ReadParam(msg, &iter, &read_id) || !iter.ReadData(&read.m_pData, &length) ||
      !IPC::ReadParam(msg, &iter, &read.m_bFlag) || !IPC::ReadParam(msg, &iter, &read.m_iTag))
    return false;
  read.m_nSize = static_cast<size_t>(length);
  // The owner lets a caller keep the bytes after |msg| is gone.
  read.m_pOwner = msg->bytes_owner();
  *id = read_id;
  *data = read;
  return true;
}

bool ChannelMsg_RoutingMessage::Read(const IPC::Message* msg, int* id,
                                     ChannelMsg_RoutingData* data) {
  ChannelMsg_RoutingDataRef ref;
  if (!Read(msg, id, &ref)) return false;
  // Copying makes the result independent of |msg|.
  data->m_vecData.assign(ref.m_pData, ref.m_pData + ref.m_nSize);
  data->m_bFlag = ref.m_bFlag;
  data->m_iTag = ref.m_iTag;
  return true;
}

void ChannelMsg_RoutingMessage::Log(std::string* name, const IPC::Message* msg,
                                    std::string* text) {
  if (name) *name = "ChannelMsg_RoutingMessage";
  if (!msg || !text) return;
  int id = 0;
  ChannelMsg_RoutingDataRef data;
  Read(msg, &id, &data);
}
