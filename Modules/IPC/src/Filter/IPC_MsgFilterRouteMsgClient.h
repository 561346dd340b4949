#ifndef IPC_MSGFILTERROUTEMSGCLIENT_H_
#define IPC_MSGFILTERROUTEMSGCLIENT_H_

#include "ChannelMsg_RoutingMessage.h"
#include "IPC_MsgFilter.h"
#include "base/weak_ptr.h"

class IPC_HostClient;

// Sits on a client host's worker channel: hands routed messages from the
// server to the host and reports the channel's failure.
class IPC_MsgFilterRouteMsgClient : public IPC_MsgFilter {
 public:
  IPC_MsgFilterRouteMsgClient(int server_id, const base::WeakPtr<IPC_HostClient>& host);

  void OnChannelConnected(int32_t peer_pid) override;
  void OnChannelError() override;
  bool OnMessageReceived(const IPC::Message& message) override;

  void OnRoutingMessage(int id, const ChannelMsg_RoutingDataRef& data);

 protected:
  ~IPC_MsgFilterRouteMsgClient() override;

 private:
  int m_iServerId;
  int m_iPeerPid;
  base::WeakPtr<IPC_HostClient> m_wpHost;
};

#endif  // IPC_MSGFILTERROUTEMSGCLIENT_H_
