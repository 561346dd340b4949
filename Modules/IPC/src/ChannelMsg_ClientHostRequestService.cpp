/*
 * Defines a sync request that has no input and whose reply carries one string. The constructor
 * wires a deserializer that writes the reply string into the caller's string once the reply is
 * read. Every reader and writer works on the part after the sync header.
 */
#include "ChannelMsg_ClientHostRequestService.h"

#include "ipc/ipc_param_traits.h"

// |reply| is filled through a reference held by the deserializer, so it must stay valid until the
// reply has been read.
ChannelMsg_ClientHostRequestService::ChannelMsg_ClientHostRequestService(std::string* reply)
    : IPC::SyncMessage(MSG_ROUTING_CONTROL, ID, PRIORITY_NORMAL,
                       new IPC::ParamDeserializer<IPC::Tuple1<std::string&>>(
                           IPC::Tuple1<std::string&>(*reply))) {}

ChannelMsg_ClientHostRequestService::~ChannelMsg_ClientHostRequestService() = default;

bool ChannelMsg_ClientHostRequestService::ReadSendParam(const IPC::Message* msg) {
  IPC::SyncMessage::SkipHeader(*msg);
  return true;
}

bool ChannelMsg_ClientHostRequestService::ReadReplyParam(const IPC::Message* msg,
                                                         std::string* name) {
  IPC::PickleIterator iter = IPC::SyncMessage::SkipHeader(*msg);
  return IPC::ReadParam(msg, &iter, name);
}

void ChannelMsg_ClientHostRequestService::WriteReplyParams(IPC::Message* reply,
                                                           const std::string& name) {
  IPC::WriteParam(reply, name);
}

void ChannelMsg_ClientHostRequestService::Log(std::string* name, const IPC::Message* msg,
                                              std::string* text) {
  if (name) *name = "ChannelMsg_ClientHostRequestService";
  if (!msg || !text) return;
  // A message with the sync flag is read as the request, and any other message as the reply.
  if (msg->is_sync()) {
    ReadSendParam(msg);
  } else {
    std::string reply;
    ReadReplyParam(msg, &reply);
  }
}
