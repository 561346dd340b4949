#include "ChannelMsg_RoutingMessage.h"

#include <utility>

#include "ipc/ipc_param_traits.h"

ChannelMsg_RoutingMessage::ChannelMsg_RoutingMessage(const int& id,
                                                     const ChannelMsg_RoutingData& data)
    : IPC::Message(MSG_ROUTING_CONTROL, ID, PRIORITY_NORMAL) {
  IPC::WriteParam(this, id);
  IPC::WriteParam(this, data.m_vecData);
  IPC::WriteParam(this, data.m_bFlag);
  IPC::WriteParam(this, data.m_iTag);
}

ChannelMsg_RoutingMessage::~ChannelMsg_RoutingMessage() = default;

bool ChannelMsg_RoutingMessage::Read(const IPC::Message* msg, int* id,
                                     ChannelMsg_RoutingData* data) {
  IPC::PickleIterator iter(*msg);
  ChannelMsg_RoutingData read;
  int read_id = 0;
  if (!IPC::ReadParam(msg, &iter, &read_id) || !IPC::ReadParam(msg, &iter, &read.m_vecData) ||
      !IPC::ReadParam(msg, &iter, &read.m_bFlag) || !IPC::ReadParam(msg, &iter, &read.m_iTag))
    return false;
  *id = read_id;
  *data = std::move(read);
  return true;
}

void ChannelMsg_RoutingMessage::Log(std::string* name, const IPC::Message* msg,
                                    std::string* text) {
  if (name) *name = "ChannelMsg_RoutingMessage";
  if (!msg || !text) return;
  int id = 0;
  ChannelMsg_RoutingData data;
  Read(msg, &id, &data);
}
