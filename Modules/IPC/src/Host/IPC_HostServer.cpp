#include "IPC_HostServer.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "IPC_FaultGuard.h"
#include "IPC_HostPost.h"
#include "IPC_MsgFilterRequestService.h"
#include "IPC_MsgFilterRouteMsgServer.h"
#include "IPC_OutputWait.h"
#include "IPC_Trace.h"
#include "base/bind.h"

namespace {

// A worker whose client has gone is closed this long after its error report.
const int64_t kWorkerCloseDelayMs = 1000;

}  // namespace

IPC_HostServer::IPC_HostServer(int mode, const std::string& name)
    : IPC_Host(mode, name), m_pMainService(new IPC_ChannelService), m_bClosed(false) {}

IPC_HostServer::~IPC_HostServer() {
  for (auto& entry : m_OwnOutput) entry.second->Unhold();
}

bool IPC_HostServer::Init() {
  // The main pipe stays bound for the host's whole life: clients that come
  // while it serves another, or while it restarts, wait their turn.
  m_pMainService->SetPipeKept(true);
  if (!m_pMainService->Init(m_strName, new IPC_MsgFilterRequestService(AsWeakPtr()))) return false;
  m_iCommunicationID = m_pMainService->GetChannelId();
  CreateServiceChannel();
  return true;
}

bool IPC_HostServer::Close() {
  m_bClosed = true;
  // What was sent to the clients before the shutdown goes out first.
  IPC_OutputWait output;
  for (auto& entry : m_ChannelWorkerMap) output.Add(entry.second.get());
  output.WaitForShutDown();
  CloseAll();
  m_pMainService->Close();
  m_pMainService->SetPipeKept(false);
  return true;
}

void IPC_HostServer::Send(int to, scoped_refptr<IPC_MsgBuf> buf, int tag) {
  if (to == m_iCommunicationID) return;
  // A broadcast without parts: each worker is charged as it is sent to.
  if (to == IPC_BROADCAST_ID) {
    SendParts(to, std::move(buf), OwnParts(), tag);
    return;
  }
  // A client sees the server's own id as the sender.
  RouteMessage(m_iCommunicationID, to, RoutedMessage(m_iCommunicationID, std::move(buf), tag));
}

bool IPC_HostServer::AdmitOwnOutput(int to, const scoped_refptr<IPC_MsgBuf>& buf,
                                    OwnParts* parts) {
  // Sent nowhere: to itself (or to 10000, which no worker has).
  if (to == m_iCommunicationID) return true;
  base::AutoLock hold(m_OwnOutputLock);
  if (to != IPC_BROADCAST_ID) {
    auto it = m_OwnOutput.find(to);
    return it == m_OwnOutput.end() || ChargeOwnOutput(it->second, buf.get());
  }
  // Parts in ascending id order, as the workers are sent to.
  for (auto& entry : m_OwnOutput) {
    parts->emplace_back(entry.first, IPC_MsgBuf::Alias(buf));
    if (!ChargeOwnOutput(entry.second, parts->back().second.get())) return false;
  }
  return true;
}

void IPC_HostServer::SendParts(int to, scoped_refptr<IPC_MsgBuf> buf, OwnParts parts, int tag) {
  if (to != IPC_BROADCAST_ID) {
    Send(to, std::move(buf), tag);
    return;
  }
  // A client sees the server's own id as the sender. The part of a worker
  // that has gone since the send was admitted goes with |parts|; a worker
  // mapped since gets a part charged to it whatever its bound (a new
  // worker's queue holds little), so that its own output never fails it.
  OwnParts::iterator part = parts.begin();
  for (auto& entry : m_ChannelWorkerMap) {
    while (part != parts.end() && part->first < entry.first) ++part;
    scoped_refptr<IPC_MsgBuf> bytes;
    if (part != parts.end() && part->first == entry.first) {
      bytes = std::move(part->second);
    } else {
      bytes = IPC_MsgBuf::Alias(buf);
      base::AutoLock hold(m_OwnOutputLock);
      auto it = m_OwnOutput.find(entry.first);
      if (it != m_OwnOutput.end()) ChargeOwnOutput(it->second, bytes.get(), true);
    }
    entry.second->Send(RoutedMessage(m_iCommunicationID, std::move(bytes), tag));
  }
}

std::string IPC_HostServer::OnRequestService_MsgFilter() {
  scoped_refptr<IPC_ChannelService> worker;
  {
    base::AutoLock hold(m_Lock);
    if (!m_PendingServiceList.empty()) {
      worker = m_PendingServiceList.front();
      m_PendingServiceList.pop_front();
    }
  }
  if (!worker) {
    // The last spare could not be made: try again for the next request.
    IPC_HostPost(THREAD_MAIN,
                 FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_HostServer::OnRequestService_MsgFilter"),
                 base::Bind(&IPC_HostServer::CreateServiceChannel, this));
    return std::string();
  }
  std::string name = worker->GetChannelName();
  IPC_HostPost(THREAD_MAIN,
               FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_HostServer::OnRequestService_MsgFilter"),
               base::Bind(&IPC_HostServer::AddChannelWorker, this, worker));
  return name;
}

void IPC_HostServer::OnRoutingMessage_MsgFilter(int from, int to,
                                                const ChannelMsg_RoutingDataRef& data,
                                                scoped_refptr<IPC_Host> self) {
  if (!data.m_nSize) return;
  scoped_refptr<IPC_MsgBuf> buf = ReceivedPayload(data);
  if (to == IPC_SERVER_ID || to == m_iCommunicationID) {
    OnMsg(from, std::move(buf), data.m_iTag, std::move(self));
    return;
  }
  // Forwarded messages name their sender: the worker the message came in on.
  // They carry the received bytes by reference, to every receiver.
  std::unique_ptr<IPC::Message> msg(
      new ChannelMsg_RoutingMessage(from, std::move(buf), data.m_bFlag, data.m_iTag));
  IPC_HostPost(THREAD_MAIN,
               FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_HostServer::OnRoutingMessage_MsgFilter"),
               base::Bind(&IPC_HostServer::RouteMessageOwned, this, from, to,
                          base::Passed(&msg)));
}

void IPC_HostServer::OnChannelStatus_MsgFilter(int channel_id, int peer_pid,
                                               IPC_ChannelListener::Status status) {
  if (IsShuttingDown()) return;
  if (status != IPC_ChannelListener::STATUS_CONNECTED) {
    IPC_HostPostDelayed(THREAD_MAIN,
                        FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_HostServer::OnChannelStatus_MsgFilter"),
                        base::Bind(&IPC_HostServer::CloseChannelWorker, this, channel_id),
                        kWorkerCloseDelayMs);
  } else {
    IPC_HostPost(THREAD_MAIN,
                 FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_HostServer::OnChannelStatus_MsgFilter"),
                 base::Bind(&IPC_HostServer::WorkerConnected, this, channel_id));
  }
  OnStatus(status, channel_id, peer_pid);
}

void IPC_HostServer::OnHostChannelError_MsgFilter() {
  IPC_HostPost(THREAD_MAIN,
               FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_HostServer::OnHostChannelError_MsgFilter"),
               base::Bind(&IPC_HostServer::RestartService, this));
}

void IPC_HostServer::OnOutOfDescriptors_MsgFilter(int channel_id) {
  IPC_HostPost(THREAD_MAIN,
               FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_HostServer::OnOutOfDescriptors_MsgFilter"),
               base::Bind(&IPC_HostServer::DropOldestWaitingWorkerBut, this, channel_id));
}

void IPC_HostServer::AddChannelWorker(scoped_refptr<IPC_ChannelService> worker) {
  if (!worker) return;
  if (m_bClosed) {
    // Handed out while the host was closing: its client finds it closed.
    worker->Close();
    return;
  }
  const int id = worker->GetChannelId();
  // A peer that asks for workers and never uses them holds at most this
  // many: the oldest makes room for the new one.
  if (m_WaitingWorkers.size() >= kMaxWaitingWorkers)
    CloseChannelWorkerTemp(*m_WaitingWorkers.begin());
  m_ChannelWorkerMap[id] = worker;
  {
    base::AutoLock hold(m_OwnOutputLock);
    m_OwnOutput.emplace(id, NewOwnOutput());
  }
  m_WaitingWorkers.insert(id);
  IPC_HostPostDelayed(THREAD_MAIN,
                      FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_HostServer::AddChannelWorker"),
                      base::Bind(&IPC_HostServer::DropWaitingWorker, this, id), kWorkerWaitMs);
  CreateServiceChannel();
}

void IPC_HostServer::WorkerConnected(int channel_id) { m_WaitingWorkers.erase(channel_id); }

void IPC_HostServer::DropWaitingWorker(int channel_id) {
  if (m_bClosed || m_WaitingWorkers.count(channel_id) == 0) return;
  CloseChannelWorkerTemp(channel_id);
}

void IPC_HostServer::DropOldestWaitingWorkerBut(int channel_id) {
  for (int id : m_WaitingWorkers) {
    if (id == channel_id) continue;
    DropWaitingWorker(id);
    return;
  }
}

void IPC_HostServer::RouteMessageOwned(int from, int to, std::unique_ptr<IPC::Message> msg) {
  RouteMessage(from, to, msg.release());
}

void IPC_HostServer::RouteMessage(int from, int to, IPC::Message* msg) {
  std::unique_ptr<IPC::Message> owned(msg);
  if (m_ChannelWorkerMap.empty()) return;
  if (to == IPC_BROADCAST_ID) {
    for (auto& entry : m_ChannelWorkerMap) {
      if (entry.first == from) continue;
      entry.second->Send(new IPC::Message(*owned));
    }
    return;
  }
  // One receiver: the message itself goes, no copy is needed.
  auto it = m_ChannelWorkerMap.find(to);
  if (it != m_ChannelWorkerMap.end()) it->second->Send(owned.release());
}

void IPC_HostServer::CreateServiceChannel() {
  if (m_bClosed) return;
  {
    // One spare is enough; a retry posted by a request may find one made.
    base::AutoLock hold(m_Lock);
    if (!m_PendingServiceList.empty()) return;
  }
  scoped_refptr<IPC_ChannelService> spare(new IPC_ChannelService);
  if (!spare->Init(std::string())) return;
  if (const int err = spare->PipeError()) {
    // A spare without a pipe is not handed out: its client could not reach it.
    spare->Close();
    if ((err == EMFILE || err == ENFILE) && !m_WaitingWorkers.empty()) {
      // Out of descriptors: the oldest unused worker makes room, and the
      // spare is made again once the IO thread has closed that worker.
      DropWaitingWorker(*m_WaitingWorkers.begin());
      IPC_HostPost(THREAD_IO, FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_HostServer::CreateServiceChannel"),
                   base::Bind(&IPC_HostPost, static_cast<int>(THREAD_MAIN),
                              FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_HostServer::CreateServiceChannel"),
                              base::Bind(&IPC_HostServer::CreateServiceChannel, this)));
    }
    return;
  }
  spare->AddFilter(new IPC_MsgFilterRouteMsgServer(spare->GetChannelId(), AsWeakPtr()));
  base::AutoLock hold(m_Lock);
  m_PendingServiceList.push_back(spare);
}

void IPC_HostServer::RestartService() {
  if (m_bClosed) return;
  m_pMainService->Close();
  m_pMainService->Init(m_strName, new IPC_MsgFilterRequestService(AsWeakPtr()));
}

void IPC_HostServer::CloseChannelWorker(int channel_id) {
  if (IsShuttingDown()) return;
  IPC_RunFaultGuardedOrExit(
      base::Bind(&IPC_HostServer::CloseChannelWorkerTemp, base::Unretained(this), channel_id),
      "[IPC_HostServer][CloseChannelWorker]IPC强制退出\n");
}

void IPC_HostServer::CloseChannelWorkerTemp(int channel_id) {
  m_WaitingWorkers.erase(channel_id);
  auto it = m_ChannelWorkerMap.find(channel_id);
  if (it == m_ChannelWorkerMap.end()) return;
  it->second->Close();
  m_ChannelWorkerMap.erase(it);
  IPC::ByteBudget* own = nullptr;
  {
    base::AutoLock hold(m_OwnOutputLock);
    auto budget = m_OwnOutput.find(channel_id);
    if (budget != m_OwnOutput.end()) {
      own = budget->second;
      m_OwnOutput.erase(budget);
    }
  }
  // Let go outside the lock; it lives on while sends still hold bytes of it.
  if (own) own->Unhold();
  IPC_TRACE("m_ChannelWorkerMap.size:%d\n", static_cast<int>(m_ChannelWorkerMap.size()));
}

void IPC_HostServer::CloseAll() {
  for (auto& entry : m_ChannelWorkerMap) entry.second->Close();
  std::list<scoped_refptr<IPC_ChannelService> > spares;
  {
    base::AutoLock hold(m_Lock);
    spares.swap(m_PendingServiceList);
  }
  // The spares are destroyed here, outside the lock.
}
