/*
 * Serves a server host's main channel. Each call into the host locks the weak pointer for that
 * call only, so once the host is gone, errors become no-ops and requests get "" replies.
 */
#include "IPC_MsgFilterRequestService.h"

#include "ChannelMsg_ClientHostRequestService.h"
#include "IPC_HostServer.h"
#include "ipc/ipc_sync_message.h"

IPC_MsgFilterRequestService::IPC_MsgFilterRequestService(const base::WeakPtr<IPC_HostServer>& host)
    : m_wpHost(host) {}

IPC_MsgFilterRequestService::~IPC_MsgFilterRequestService() {}

void IPC_MsgFilterRequestService::OnChannelError() {
  scoped_refptr<IPC_HostServer> host = m_wpHost.Lock();
  if (host) host->OnHostChannelError_MsgFilter();
}

void IPC_MsgFilterRequestService::OnChannelOutOfDescriptors() {
  scoped_refptr<IPC_HostServer> host = m_wpHost.Lock();
  // Running out of descriptors is reported to the host with an argument of 0.
  if (host) host->OnOutOfDescriptors_MsgFilter(0);
}

bool IPC_MsgFilterRequestService::OnMessageReceived(const IPC::Message& message) {
  // Only request-service messages are consumed; all others pass on to later filters.
  if (message.type() != CHANNELMSG_REQUEST_SERVICE) return false;
  // The reply is built before parsing, so a request that fails to parse is still answered, with
  // the error flag set.
  IPC::Message* reply = IPC::SyncMessage::GenerateReply(&message);
  if (ChannelMsg_ClientHostRequestService::ReadSendParam(&message)) {
    std::string name;
    OnRequestService(&name);
    ChannelMsg_ClientHostRequestService::WriteReplyParams(reply, name);
  } else {
    reply->set_reply_error();
  }
  Send(reply);
  return true;
}

void IPC_MsgFilterRequestService::OnRequestService(std::string* out) {
  if (!out) return;
  *out = std::string();
  scoped_refptr<IPC_HostServer> host = m_wpHost.Lock();
  if (host) *out = host->OnRequestService_MsgFilter();
}
