/*
 * Serves a client host's worker channel. The peer pid is recorded on connect, so an error report
 * carries it along with the server id given at construction. Routing messages are read in place
 * and handed to the host together with the locked reference.
 */
#include "IPC_MsgFilterRouteMsgClient.h"

#include "IPC_HostClient.h"

IPC_MsgFilterRouteMsgClient::IPC_MsgFilterRouteMsgClient(int server_id,
                                                         const base::WeakPtr<IPC_HostClient>& host)
    : m_iServerId(server_id), m_iPeerPid(0), m_wpHost(host) {}

IPC_MsgFilterRouteMsgClient::~IPC_MsgFilterRouteMsgClient() {}

// If the channel fails before it connects, the error report carries a pid of 0.
void IPC_MsgFilterRouteMsgClient::OnChannelConnected(int32_t peer_pid) { m_iPeerPid = peer_pid; }

void IPC_MsgFilterRouteMsgClient::OnChannelError() {
  scoped_refptr<IPC_HostClient> host = m_wpHost.Lock();
  if (host)
    host->OnChannelStatus_MsgFilter(m_iServerId, m_iPeerPid,
                                    IPC_ChannelListener::STATUS_CHANNEL_ERROR);
}

bool IPC_MsgFilterRouteMsgClient::OnMessageReceived(const IPC::Message& message) {
  // A routing message that fails to parse is still consumed, and it is dropped.
  if (message.type() != CHANNELMSG_ROUTING) return false;
  int id = 0;
  ChannelMsg_RoutingDataRef data;
  if (ChannelMsg_RoutingMessage::Read(&message, &id, &data)) OnRoutingMessage(id, data);
  return true;
}

void IPC_MsgFilterRouteMsgClient::OnRoutingMessage(int id, const ChannelMsg_RoutingDataRef& data) {
  scoped_refptr<IPC_HostClient> host = m_wpHost.Lock();
  // The raw pointer is taken before the reference is moved into the call, so the call never
  // depends on the order in which its object and arguments are evaluated.
  IPC_HostClient* raw = host.get();
  if (raw) raw->OnRoutingMessage_MsgFilter(id, data, std::move(host));
}
