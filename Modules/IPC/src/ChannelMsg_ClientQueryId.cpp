/*
 * Defines the sync id query, which has no input and whose reply carries one int. The constructor
 * wires a deserializer that writes the reply into the caller's int. The readers step over the sync
 * header before parsing.
 */
#include "ChannelMsg_ClientQueryId.h"

#include "ipc/ipc_param_traits.h"

// The deserializer holds a reference to |*reply|, so the int must outlive the send; the client end
// passes its m_iChannelId.
ChannelMsg_ClientQueryId::ChannelMsg_ClientQueryId(int* reply)
    : IPC::SyncMessage(MSG_ROUTING_CONTROL, ID, PRIORITY_NORMAL,
                       new IPC::ParamDeserializer<IPC::Tuple1<int&>>(IPC::Tuple1<int&>(*reply))) {}

ChannelMsg_ClientQueryId::~ChannelMsg_ClientQueryId() = default;

bool ChannelMsg_ClientQueryId::ReadSendParam(const IPC::Message* msg) {
  IPC::SyncMessage::SkipHeader(*msg);
  return true;
}

bool ChannelMsg_ClientQueryId::ReadReplyParam(const IPC::Message* msg, int* id) {
  IPC::PickleIterator iter = IPC::SyncMessage::SkipHeader(*msg);
  return IPC::ReadParam(msg, &iter, id);
}

void ChannelMsg_ClientQueryId::WriteReplyParams(IPC::Message* reply, int id) {
  IPC::WriteParam(reply, id);
}

void ChannelMsg_ClientQueryId::Log(std::string* name, const IPC::Message* msg,
                                   std::string* text) {
  if (name) *name = "ChannelMsg_ClientQueryId";
  if (!msg || !text) return;
  // The sync flag tells a request from a reply.
  if (msg->is_sync()) {
    ReadSendParam(msg);
  } else {
    int id = 0;
    ReadReplyParam(msg, &id);
  }
}
