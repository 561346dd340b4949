#ifndef IPC_MSGFILTERROUTEMSGSERVER_H_
#define IPC_MSGFILTERROUTEMSGSERVER_H_

#include "ChannelMsg_RoutingMessage.h"
#include "IPC_MsgFilter.h"
#include "base/weak_ptr.h"

class IPC_HostServer;

// Sits on each worker channel of a server host: hands routed messages, the
// client's connect and the channel's errors to the host.
class IPC_MsgFilterRouteMsgServer : public IPC_MsgFilter {
 public:
  IPC_MsgFilterRouteMsgServer(int channel_id, const base::WeakPtr<IPC_HostServer>& host);

  void OnChannelConnected(int32_t peer_pid) override;
  void OnChannelError() override;
  void OnChannelOutOfDescriptors() override;
  void OnChannelClosing() override;
  bool OnMessageReceived(const IPC::Message& message) override;

  void OnRoutingMessage(int id, const ChannelMsg_RoutingDataRef& data);

 protected:
  ~IPC_MsgFilterRouteMsgServer() override;

 private:
  int m_iChannelId;
  int m_iPeerPid;
  base::WeakPtr<IPC_HostServer> m_wpHost;
};

#endif  // IPC_MSGFILTERROUTEMSGSERVER_H_
