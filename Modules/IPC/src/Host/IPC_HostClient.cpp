#include "IPC_HostClient.h"

#include <algorithm>
#include <utility>

#include "ChannelMsg_ClientHostRequestService.h"
#include "IPC_MsgFilterRouteMsgClient.h"
#include "IPC_OutputWait.h"
#include "IPC_ThreadEnviroment.h"
#include "base/bind.h"
#include "base/location.h"
#include "base/platform_thread.h"
#include "base/time.h"

namespace {

const int kConnectTries = 3;
const int64_t kRetrySleepMs = 200;
// The whole handshake's blocking requests share this budget. It stays below
// the connect caller's 10 s wait, so a server that accepts but never answers
// cannot keep MainThread blocked after the caller has given up.
const int64_t kHandshakeBudgetMs = 8000;

// Time left until |deadline|, at least zero.
base::TimeDelta Remaining(base::TimeTicks deadline) {
  base::TimeDelta left = deadline - base::TimeTicks::Now();
  return left < base::TimeDelta() ? base::TimeDelta() : left;
}

void DoNothing() {}

}  // namespace

IPC_HostClient::IPC_HostClient(int mode, const std::string& name)
    : IPC_Host(mode, name), m_bConnected(false), m_pOwnOutput(NewOwnOutput()) {}

IPC_HostClient::~IPC_HostClient() { m_pOwnOutput->Unhold(); }

bool IPC_HostClient::Init() {
  if (m_bConnected) return true;
  const base::TimeTicks deadline =
      base::TimeTicks::Now() + base::TimeDelta::FromMilliseconds(kHandshakeBudgetMs);

  scoped_refptr<IPC_ChannelClient> temp(new IPC_ChannelClient);
  bool opened = false;
  for (int i = 0; i < kConnectTries && !opened; ++i) {
    base::TimeDelta left = Remaining(deadline);
    if (left <= base::TimeDelta()) break;
    // A try may wait for the rest of the budget: a connection that waits in
    // the main pipe's backlog is answered when its turn comes.
    temp->SetSyncTimeout(left);
    opened = temp->Init(m_strName);
    if (!opened) base::PlatformThread::Sleep(base::TimeDelta::FromMilliseconds(kRetrySleepMs));
  }
  if (!opened) return false;

  std::string worker_name;
  temp->SetSyncTimeout(Remaining(deadline));
  if (!temp->Send(new ChannelMsg_ClientHostRequestService(&worker_name)) || worker_name.empty()) {
    temp->Close();
    return false;
  }
  m_strName = worker_name;
  const int server_id = temp->GetChannelId();
  temp->Close();

  m_pChannel = new IPC_ChannelClient;
  m_pChannel->SetSyncTimeout(Remaining(deadline));
  if (!m_pChannel->Init(m_strName)) return false;
  m_pChannel->AddFilter(new IPC_MsgFilterRouteMsgClient(server_id, AsWeakPtr()));
  // The filter is attached by a task on IOThread. Waiting for one more task
  // there makes sure it is in place before the connect returns, so a message
  // that a peer sends after that is not dispatched ahead of it and lost.
  IPC_ThreadEnviroment::PostTaskAndWait(
      THREAD_IO, FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_HostClient::Init"), base::Bind(&DoNothing),
      std::max<int64_t>(1, Remaining(deadline).InMilliseconds()));
  m_iCommunicationID = m_pChannel->GetChannelId();
  m_bConnected = true;
  return true;
}

bool IPC_HostClient::Close() {
  if (m_bConnected) {
    // What was sent before the shutdown goes out first.
    IPC_OutputWait output;
    output.Add(m_pChannel.get());
    output.WaitForShutDown();
    m_pChannel->Close();
    m_bConnected = false;
  }
  return true;
}

void IPC_HostClient::Send(int to, scoped_refptr<IPC_MsgBuf> buf, int tag) {
  if (to == m_iCommunicationID || !m_pChannel) return;
  // From a client the id names the target.
  m_pChannel->Send(RoutedMessage(to, std::move(buf), tag));
}

bool IPC_HostClient::AdmitOwnOutput(int to, const scoped_refptr<IPC_MsgBuf>& buf, OwnParts*) {
  // One to itself goes nowhere.
  return to == m_iCommunicationID || ChargeOwnOutput(m_pOwnOutput, buf.get());
}

void IPC_HostClient::OnRoutingMessage_MsgFilter(int from, const ChannelMsg_RoutingDataRef& data,
                                                scoped_refptr<IPC_Host> self) {
  OnMsg(from, ReceivedPayload(data), data.m_iTag, std::move(self));
}

void IPC_HostClient::OnChannelStatus_MsgFilter(int channel_id, int peer_pid,
                                               IPC_ChannelListener::Status status) {
  OnStatus(status, channel_id, peer_pid);
}
