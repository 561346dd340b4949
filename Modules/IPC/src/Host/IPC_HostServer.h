#ifndef IPC_HOSTSERVER_H_
#define IPC_HOSTSERVER_H_

#include <list>
#include <map>
#include <set>
#include <string>

#include "ChannelMsg_RoutingMessage.h"
#include "IPC_ChannelListener.h"
#include "IPC_ChannelService.h"
#include "IPC_Host.h"
#include "base/lock.h"
#include "base/weak_ptr.h"

// The host of MODE_SERVER. Its main end listens on the connect name and hands
// each client one spare worker end, on which the client then talks to the
// server; messages between clients are routed here on MainThread.
class IPC_HostServer : public IPC_Host, public base::SupportsWeakPtr<IPC_HostServer> {
 public:
  IPC_HostServer(int mode, const std::string& name);

  bool Init() override;
  bool Close() override;
  void Send(int to, scoped_refptr<IPC_MsgBuf> buf, int tag) override;
  // A send to one client is charged to that client's worker alone; a
  // broadcast to every worker, each with a part of its own.
  bool AdmitOwnOutput(int to, const scoped_refptr<IPC_MsgBuf>& buf, OwnParts* parts) override;

  // IOThread, from the filters.
  std::string OnRequestService_MsgFilter();
  // |self|: the filter's reference to this host, which a delivery takes over.
  void OnRoutingMessage_MsgFilter(int from, int to, const ChannelMsg_RoutingDataRef& data,
                                  scoped_refptr<IPC_Host> self = nullptr);
  void OnChannelStatus_MsgFilter(int channel_id, int peer_pid, IPC_ChannelListener::Status status);
  void OnHostChannelError_MsgFilter();
  // A connection to |channel_id| (0: the main end) cannot be accepted for
  // want of a descriptor: the oldest other unused worker makes room.
  void OnOutOfDescriptors_MsgFilter(int channel_id);

 private:
  ~IPC_HostServer() override;

  // A handed-out worker whose client has not said hello within this time is
  // closed; at most this many wait for their clients at once.
  static const int64_t kWorkerWaitMs = 10000;
  static const size_t kMaxWaitingWorkers = 64;

  // MainThread: a broadcast of this host's own, each worker with its part.
  void SendParts(int to, scoped_refptr<IPC_MsgBuf> buf, OwnParts parts, int tag) override;

  // MainThread.
  void AddChannelWorker(scoped_refptr<IPC_ChannelService> worker);
  // The client of a handed-out worker has come.
  void WorkerConnected(int channel_id);
  // Closes a handed-out worker whose client has not come, as after a channel
  // error but without a report: no client ever held it.
  void DropWaitingWorker(int channel_id);
  void DropOldestWaitingWorkerBut(int channel_id);
  void RouteMessage(int from, int to, IPC::Message* msg);
  void RouteMessageOwned(int from, int to, std::unique_ptr<IPC::Message> msg);
  void CreateServiceChannel();
  void RestartService();
  void CloseChannelWorker(int channel_id);
  void CloseChannelWorkerTemp(int channel_id);
  void CloseAll();

  scoped_refptr<IPC_ChannelService> m_pMainService;
  std::list<scoped_refptr<IPC_ChannelService> > m_PendingServiceList;
  base::Lock m_Lock;
  std::map<int, scoped_refptr<IPC_ChannelService> > m_ChannelWorkerMap;
  // MainThread: ids of handed-out workers whose client has not come yet. Ids
  // grow in the order of handing out, so the first is the oldest.
  std::set<int> m_WaitingWorkers;
  // Set by Close (MainThread): a restart still queued then leaves the main end closed.
  bool m_bClosed;
  // Each mapped worker's bound on this host's own output to it, by channel
  // id: written on MainThread as workers come and go, read by senders on
  // their threads. The lock is held for the look-up and the charges only.
  base::Lock m_OwnOutputLock;
  std::map<int, IPC::ByteBudget*> m_OwnOutput;
};

#endif  // IPC_HOSTSERVER_H_
