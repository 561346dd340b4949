#ifndef IPC_HOSTCLIENT_H_
#define IPC_HOSTCLIENT_H_

#include <string>

#include "ChannelMsg_RoutingMessage.h"
#include "IPC_ChannelClient.h"
#include "IPC_ChannelListener.h"
#include "IPC_Host.h"
#include "base/weak_ptr.h"

// The host of MODE_CLIENT. Init runs the handshake with the server host of
// the given name: it learns the server's id, asks for a worker channel, then
// connects there and learns its own communication id.
class IPC_HostClient : public IPC_Host, public base::SupportsWeakPtr<IPC_HostClient> {
 public:
  IPC_HostClient(int mode, const std::string& name);

  bool Init() override;
  bool Close() override;
  void Send(int to, scoped_refptr<IPC_MsgBuf> buf, int tag) override;
  // Every send goes out on the one worker connection.
  bool AdmitOwnOutput(int to, const scoped_refptr<IPC_MsgBuf>& buf, OwnParts* parts) override;

  // IOThread, from the routing filter.
  // |self|: the filter's reference to this host, which the delivery takes over.
  void OnRoutingMessage_MsgFilter(int from, const ChannelMsg_RoutingDataRef& data,
                                  scoped_refptr<IPC_Host> self = nullptr);
  void OnChannelStatus_MsgFilter(int channel_id, int peer_pid, IPC_ChannelListener::Status status);

 private:
  ~IPC_HostClient() override;

  scoped_refptr<IPC_ChannelClient> m_pChannel;
  bool m_bConnected;
  // The worker connection's bound on this host's own output. Let go with the
  // host; lives on while its sends hold bytes of it.
  IPC::ByteBudget* const m_pOwnOutput;
};

#endif  // IPC_HOSTCLIENT_H_
