/*
 * Shared host behaviour. Registrations, removals, message deliveries and status reports are posted
 * to EventThread, where the callback registry is created on first use and read. Sends are posted
 * to MainThread. Static helpers build outgoing routing messages, wrap received payloads and charge
 * queued bytes to a channel's output budget. Because the registry is used only on EventThread
 * tasks, it needs no lock, and the order of posting is the order in which registrations and
 * deliveries take effect.
 */
#include "IPC_Host.h"

#include <utility>

#include "IPC_HostPost.h"
#include "base/bind.h"
#include "ipc/ipc_channel.h"
#include "ipc/memory_trim.h"

IPC_Host::IPC_Host(int mode, const std::string& name)
    : m_iMode(mode),
      m_iCommunicationID(-1),
      m_strName(name),
      m_bShuttingDown(false) {}

IPC_Host::~IPC_Host() {}

bool IPC_Host::AddListener(IPC_ListenerProc cb, void* user_data) {
  IPC_HostPost(THREAD_EVENT, FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_Host::AddListener"),
         base::Bind(&IPC_Host::AddListenerImpl, this, cb, user_data));
  // True means only that the task is posted; a delivery posted earlier still runs without this
  // listener.
  return true;
}

bool IPC_Host::RemoveListener(IPC_ListenerProc cb) {
  IPC_HostPost(THREAD_EVENT, FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_Host::RemoveListener"),
         base::Bind(&IPC_Host::RemoveListenerImpl, this, cb));
  return true;
}

bool IPC_Host::AddStatus(IPC_StatusProc cb, void* user_data) {
  IPC_HostPost(THREAD_EVENT, FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_Host::AddStatus"),
         base::Bind(&IPC_Host::AddStatusImpl, this, cb, user_data));
  return true;
}

bool IPC_Host::RemoveStatus(IPC_StatusProc cb) {
  IPC_HostPost(THREAD_EVENT, FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_Host::RemoveStatus"),
         base::Bind(&IPC_Host::RemoveStatusImpl, this, cb));
  return true;
}

void IPC_Host::SendAsync(int to, scoped_refptr<IPC_MsgBuf> buf, OwnParts parts) {
  IPC_HostPost(THREAD_MAIN, FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_Host::SendAsync"),
               base::Bind(&IPC_Host::SendParts, base::Unretained(this), to,
                          base::Passed(std::move(buf)), base::Passed(std::move(parts)),
                          IPC_MSG_TAG_USER));
}

// The base sends the whole payload once; the parts and the charges they carry are let go when this
// returns.
void IPC_Host::SendParts(int to, scoped_refptr<IPC_MsgBuf> buf, OwnParts, int tag) {
  Send(to, std::move(buf), tag);
}

IPC::ByteBudget* IPC_Host::NewOwnOutput() {
  // Room for the largest message a channel takes.
  return new IPC::ByteBudget(IPC::Channel::kSenderOutputLimit);
}

bool IPC_Host::ChargeOwnOutput(IPC::ByteBudget* budget, IPC_MsgBuf* buf, bool always) {
  // The storage that the bytes keep alive (all of it for a part of a bigger
  // buffer) and the message's own cost.
  const size_t cost = buf->held_size() + IPC::Channel::kQueuedMessageCost;
  // Add counts past the bound; Take refuses and counts nothing when the bound would be passed.
  if (always)
    budget->Add(cost);
  else if (!budget->Take(cost))
    return false;
  // The buffer keeps the charge, so it returns to the budget when the bytes are let go.
  buf->HoldCharge(budget, cost);
  return true;
}

IPC::Message* IPC_Host::RoutedMessage(int id, scoped_refptr<IPC_MsgBuf> buf, int tag) {
  // A null buffer becomes an empty payload, so the message always carries one.
  if (!buf) buf = new IPC_MsgBuf;
  return new ChannelMsg_RoutingMessage(id, std::move(buf), false, tag);
}

scoped_refptr<IPC_MsgBuf> IPC_Host::ReceivedPayload(const ChannelMsg_RoutingDataRef& data) {
  return new IPC_MsgBuf(data.m_pOwner, data.m_pData, data.m_nSize);
}

void IPC_Host::OnMsg(int from, scoped_refptr<IPC_MsgBuf> buf, int tag,
                     scoped_refptr<IPC_Host> self) {
  // Without the caller's reference a new one is taken, so the host lives until EventThread has run
  // the delivery.
  if (!self) self = this;
  IPC_HostPost(THREAD_EVENT, FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_Host::OnMsg"),
               base::Bind(&IPC_Host::OnMsgImpl, std::move(self), from, std::move(buf), tag));
}

void IPC_Host::OnStatus(IPC_ChannelListener::Status status, int channel_id, int peer_pid) {
  IPC_HostPost(THREAD_EVENT, FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_Host::OnStatus"),
         base::Bind(&IPC_Host::OnStatusImpl, this, static_cast<int>(status), channel_id,
                    peer_pid));
}

void IPC_Host::AddListenerImpl(IPC_ListenerProc cb, void* user_data) {
  // Created lazily; this runs only on EventThread, so no lock is needed.
  if (!m_pCallbacks) m_pCallbacks = new IPC_HostCallbacks;
  m_pCallbacks->AddListener(cb, user_data);
}

void IPC_Host::RemoveListenerImpl(IPC_ListenerProc cb) {
  if (m_pCallbacks) m_pCallbacks->RemoveListener(cb);
}

void IPC_Host::AddStatusImpl(IPC_StatusProc cb, void* user_data) {
  if (!m_pCallbacks) m_pCallbacks = new IPC_HostCallbacks;
  // The host is bound in, so each status callback receives it as an argument.
  m_pCallbacks->AddStatus(cb, user_data, static_cast<void*>(this));
}

void IPC_Host::RemoveStatusImpl(IPC_StatusProc cb) {
  if (m_pCallbacks) m_pCallbacks->RemoveStatus(cb);
}

void IPC_Host::OnMsgImpl(int from, const scoped_refptr<IPC_MsgBuf>& buf, int tag) {
  // Deliveries still running put off giving the memory of a burst back.
  IPC::MemoryTrim::NoteActivity();
  // A message with any tag other than IPC_MSG_TAG_USER, or one that arrives before any
  // registration, still counts as activity but reaches no listener.
  if (!m_pCallbacks || !buf || tag != IPC_MSG_TAG_USER) return;
  m_pCallbacks->DispatchMsg(from, buf);
}

void IPC_Host::OnStatusImpl(int status, int channel_id, int peer_pid) {
  // Without a registry the report is dropped.
  if (m_pCallbacks) m_pCallbacks->DispatchStatus(static_cast<Status>(status), channel_id, peer_pid);
}
