#include "IPC_MsgFilterQueryId.h"

#include "ChannelMsg_ClientQueryId.h"
#include "IPC_Trace.h"
#include "ipc/ipc_sync_message.h"

IPC_MsgFilterQueryId::IPC_MsgFilterQueryId(int id) : m_iChannelId(id) {}

IPC_MsgFilterQueryId::~IPC_MsgFilterQueryId() {}

bool IPC_MsgFilterQueryId::OnMessageReceived(const IPC::Message& message) {
  if (message.type() != ChannelMsg_ClientQueryId::ID) return false;
  // Neither the routing id nor the flags are looked at: a request without
  // the sync flag is answered too, with message id 0.
  IPC::Message* reply = IPC::SyncMessage::GenerateReply(&message);
  if (ChannelMsg_ClientQueryId::ReadSendParam(&message)) {
    int id = 0;
    OnQueryId(&id);
    ChannelMsg_ClientQueryId::WriteReplyParams(reply, id);
  } else {
    reply->set_reply_error();
  }
  Send(reply);
  return true;
}

void IPC_MsgFilterQueryId::OnQueryId(int* out) {
  if (!out) return;
  *out = m_iChannelId;
  IPC_TRACE("m_iChannelId:%d\n", m_iChannelId);
}
