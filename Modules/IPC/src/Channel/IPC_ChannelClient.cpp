/*
 * Implements the client end of a channel. Init takes the calling thread's message loop as the
 * owning thread, builds a client-mode sync channel on the IO thread's proxy, and blocks on an id
 * query before it adds a sync message filter for senders on other threads. Send uses the sync
 * channel on the owning thread and the filter on any other thread; m_FilterLock guards the filter
 * reference they share. Teardown goes through CloseImpl, which OnChannelError posts to the owning
 * thread. CloseImpl waits for the channel to close, then deletes it there or posts the delete.
 */
#include "IPC_ChannelClient.h"

#include "ChannelMsg_ClientQueryId.h"
#include "IPC_ThreadId.h"
#include "IPC_ThreadMsgLoopProxy.h"
#include "IPC_Trace.h"
#include "base/bind.h"
#include "base/location.h"

IPC_ChannelClient::IPC_ChannelClient()
    : m_pSyncChannel(nullptr),
      m_pInitLoop(nullptr),
      m_ShutdownEvent(true, false),
      m_bSyncTimeout(false) {}

IPC_ChannelClient::~IPC_ChannelClient() {
  Close();
  delete m_pSyncChannel;
}

void IPC_ChannelClient::SetSyncTimeout(base::TimeDelta timeout) {
  m_SyncTimeout = timeout;
  m_bSyncTimeout = true;
  if (m_pSyncChannel) m_pSyncChannel->set_send_timeout(timeout);
}

bool IPC_ChannelClient::OnOwningThread() const {
  return m_pInitLoopProxy && m_pInitLoopProxy->RunsTasksOnCurrentThread();
}

bool IPC_ChannelClient::Init(const std::string& name) {
  if (name.empty()) return false;
  // A second Init on an initialised end changes nothing and succeeds only for the same name.
  if (m_bInitialized) return name == m_strChannelName;
  m_pInitLoop = base::MessageLoop::current();
  if (!m_pInitLoop) return false;
  m_pInitLoopProxy = m_pInitLoop->message_loop_proxy();
  m_strChannelName = name;

  scoped_refptr<base::MessageLoopProxy> io(new IPC_ThreadMsgLoopProxy(THREAD_IO));
  delete m_pSyncChannel;
  m_pSyncChannel = new IPC::SyncChannel(m_strChannelName, IPC::Channel::MODE_CLIENT, this,
                                        io.get(), true, &m_ShutdownEvent);
  // A timeout set before Init is applied here, so it also bounds the id query below.
  if (m_bSyncTimeout) m_pSyncChannel->set_send_timeout(m_SyncTimeout);

  // The query blocks on the owning thread. m_iChannelId starts at -1, so a value still at -1 means
  // no id came back. The Close here signals nothing, because the end is not yet initialised.
  if (!Send(new ChannelMsg_ClientQueryId(&m_iChannelId)) || m_iChannelId == -1) {
    Close();
    return false;
  }
  IPC_TRACE("ChannelMsg_ClientQueryId:%d\n", m_iChannelId);

  // The filter is stored only after the query succeeds. Until then, Send from any other thread
  // fails.
  scoped_refptr<IPC::SyncMessageFilter> filter(new IPC::SyncMessageFilter(&m_ShutdownEvent));
  {
    base::AutoLock hold(m_FilterLock);
    m_pSyncFilter = filter;
  }
  m_pSyncChannel->AddFilter(filter.get());
  m_bInitialized = true;
  return true;
}

bool IPC_ChannelClient::Close() {
  CloseImpl();
  return true;
}

void IPC_ChannelClient::CloseImpl() {
  // The shutdown event is signalled only for an initialised end, so a failed Init leaves it
  // unsignalled.
  if (m_bInitialized) m_ShutdownEvent.Signal();
  if (!m_pSyncChannel) return;
  IPC::SyncChannel* channel = m_pSyncChannel;
  // Clearing the member first makes any later CloseImpl stop at the null check above.
  m_pSyncChannel = nullptr;
  scoped_refptr<IPC::SyncMessageFilter> filter;
  {
    base::AutoLock hold(m_FilterLock);
    filter.swap(m_pSyncFilter);
  }
  if (filter) channel->RemoveFilter(filter.get());
  channel->CloseWait();
  // The channel must be deleted on the owning thread; from any other thread the delete is posted
  // there.
  if (m_pInitLoopProxy && !OnOwningThread()) {
    m_pInitLoopProxy->DeleteSoon(FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_ChannelClient::CloseImpl"),
                                 channel);
  } else {
    delete channel;
  }
  m_bInitialized = false;
}

void IPC_ChannelClient::OnChannelError() {
  if (!m_pInitLoopProxy) return;
  // base::Bind on a ref-counted object keeps a reference to it, so the end lives until the posted
  // CloseImpl runs.
  m_pInitLoopProxy->PostTask(
      FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_ChannelClient::OnChannelError"),
      base::Bind(&IPC_ChannelClient::CloseImpl, this));
}

bool IPC_ChannelClient::Send(IPC::Message* message) {
  if (OnOwningThread()) {
    if (m_pSyncChannel) return m_pSyncChannel->Send(message);
    // The message is deleted on every failing path, so Send always takes ownership.
    delete message;
    return false;
  }
  scoped_refptr<IPC::SyncMessageFilter> filter;
  {
    base::AutoLock hold(m_FilterLock);
    filter = m_pSyncFilter;
  }
  if (filter) return filter->Send(message);
  delete message;
  return false;
}

void IPC_ChannelClient::AddFilter(IPC::ChannelProxy::MessageFilter* filter) {
  if (m_pSyncChannel) {
    m_pSyncChannel->AddFilter(filter);
  } else {
    scoped_refptr<IPC::ChannelProxy::MessageFilter> drop(filter);
  }
}

void IPC_ChannelClient::RemoveFilter(IPC::ChannelProxy::MessageFilter* filter) {
  if (m_pSyncChannel) m_pSyncChannel->RemoveFilter(filter);
}

bool IPC_ChannelClient::NotifyWhenWritten(const base::Closure& done) {
  return m_pSyncChannel && m_pSyncChannel->NotifyWhenWritten(done);
}
