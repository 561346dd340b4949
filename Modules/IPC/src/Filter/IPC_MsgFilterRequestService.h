#ifndef IPC_MSGFILTERREQUESTSERVICE_H_
#define IPC_MSGFILTERREQUESTSERVICE_H_

#include <string>

#include "IPC_MsgFilter.h"
#include "base/weak_ptr.h"

class IPC_HostServer;

// Sits on a server host's main channel: answers a client's request for a
// worker channel and hands the main channel's failure to the host, which
// restarts it.
class IPC_MsgFilterRequestService : public IPC_MsgFilter {
 public:
  explicit IPC_MsgFilterRequestService(const base::WeakPtr<IPC_HostServer>& host);

  void OnChannelError() override;
  void OnChannelOutOfDescriptors() override;
  bool OnMessageReceived(const IPC::Message& message) override;

  // The full name of a spare worker channel, or "" when there is none.
  void OnRequestService(std::string* out);

 protected:
  ~IPC_MsgFilterRequestService() override;

 private:
  base::WeakPtr<IPC_HostServer> m_wpHost;
};

#endif  // IPC_MSGFILTERREQUESTSERVICE_H_
