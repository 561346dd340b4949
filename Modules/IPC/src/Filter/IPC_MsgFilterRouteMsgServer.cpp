/*
 * Forwards the events of one server worker channel to the host server through a weak pointer, each
 * tagged with the channel id given at construction. The connect stores the peer pid, which later
 * error reports reuse. Routing messages are decoded and handed over with the locked reference.
 * Once the channel is closing, the weak pointer is cleared and nothing more is forwarded.
 */
#include "IPC_MsgFilterRouteMsgServer.h"

#include "IPC_HostServer.h"

IPC_MsgFilterRouteMsgServer::IPC_MsgFilterRouteMsgServer(int channel_id,
                                                         const base::WeakPtr<IPC_HostServer>& host)
    : m_iChannelId(channel_id), m_iPeerPid(0), m_wpHost(host) {}

IPC_MsgFilterRouteMsgServer::~IPC_MsgFilterRouteMsgServer() {}

void IPC_MsgFilterRouteMsgServer::OnChannelConnected(int32_t peer_pid) {
  m_iPeerPid = peer_pid;
  scoped_refptr<IPC_HostServer> host = m_wpHost.Lock();
  if (host)
    host->OnChannelStatus_MsgFilter(m_iChannelId, peer_pid, IPC_ChannelListener::STATUS_CONNECTED);
}

void IPC_MsgFilterRouteMsgServer::OnChannelError() {
  scoped_refptr<IPC_HostServer> host = m_wpHost.Lock();
  // An error that comes while the host is shutting down is not reported.
  if (host && !host->IsShuttingDown())
    host->OnChannelStatus_MsgFilter(m_iChannelId, m_iPeerPid,
                                    IPC_ChannelListener::STATUS_CHANNEL_ERROR);
}

void IPC_MsgFilterRouteMsgServer::OnChannelOutOfDescriptors() {
  scoped_refptr<IPC_HostServer> host = m_wpHost.Lock();
  if (host) host->OnOutOfDescriptors_MsgFilter(m_iChannelId);
}

void IPC_MsgFilterRouteMsgServer::OnChannelClosing() {
  // From now on nothing reaches the host. This filter never sends, so the
  // base's channel pointer is left as it is.
  m_wpHost.reset();
}

bool IPC_MsgFilterRouteMsgServer::OnMessageReceived(const IPC::Message& message) {
  // False leaves other message types to the rest of the chain, while a routing message is always
  // claimed: one that fails to decode is dropped.
  if (message.type() != CHANNELMSG_ROUTING) return false;
  int id = 0;
  ChannelMsg_RoutingDataRef data;
  if (ChannelMsg_RoutingMessage::Read(&message, &id, &data)) OnRoutingMessage(id, data);
  return true;
}

void IPC_MsgFilterRouteMsgServer::OnRoutingMessage(int id, const ChannelMsg_RoutingDataRef& data) {
  scoped_refptr<IPC_HostServer> host = m_wpHost.Lock();
  // The pointer is read first, so the call does not depend on whether moving the reference into
  // the argument empties it; the host then takes over this reference instead of adding one.
  IPC_HostServer* raw = host.get();
  if (raw) raw->OnRoutingMessage_MsgFilter(m_iChannelId, id, data, std::move(host));
}
