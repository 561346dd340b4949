/*
 * Implements the server end of a channel. The constructor takes a fresh process-wide id. Init
 * binds or reuses a server pipe for the name, then opens a channel proxy on the IO thread with an
 * id-query filter that answers that id, plus an optional caller filter. Messages sent before the
 * first Init wait in a queue and go out ahead of the next send. Close closes the proxy and
 * discards queued messages but keeps the proxy object.
 */
#include "IPC_ChannelService.h"

#include "IPC_ChannelId.h"
#include "IPC_MsgFilterQueryId.h"
#include "IPC_ThreadId.h"
#include "IPC_ThreadMsgLoopProxy.h"

IPC_ChannelService::IPC_ChannelService() { m_iChannelId = GenerateChannelId(); }

IPC_ChannelService::~IPC_ChannelService() {
  for (IPC::Message* m : m_PendingMessages) delete m;
  m_PendingMessages.clear();
  m_pChannelProxy.reset();
}

bool IPC_ChannelService::Init(const std::string& name) { return Init(name, nullptr); }

bool IPC_ChannelService::Init(const std::string& name, IPC::ChannelProxy::MessageFilter* filter) {
  scoped_refptr<IPC::ChannelProxy::MessageFilter> hold(filter);  // dropped when not taken
  if (m_bInitialized) return false;
  m_strChannelName = name;
  if (m_strChannelName.empty())
    m_strChannelName = IPC::Channel::GenerateVerifiedChannelID(std::string());
  scoped_refptr<base::MessageLoopProxy> io(new IPC_ThreadMsgLoopProxy(THREAD_IO));
  const std::string pipe_name = IPC::Channel::PipeName(m_strChannelName, nullptr);
  // The pipe is reused only when one is held, which happens only while it is kept, and the name
  // maps to the same pipe path.
  if (!m_pServerPipe || m_strPipeName != pipe_name) {
    m_strPipeName = pipe_name;
    m_pServerPipe = new IPC::ServerPipe(pipe_name, m_bPipeKept);
  }
  // Init still succeeds when the pipe fails to open; the errno is kept for PipeError.
  m_iPipeError = m_pServerPipe->Open();
  // The id-query filter goes first, ahead of the caller's filter.
  std::vector<IPC::ChannelProxy::MessageFilter*> filters{new IPC_MsgFilterQueryId(m_iChannelId)};
  if (filter) filters.push_back(filter);
  m_pChannelProxy.reset(new IPC::ChannelProxy(IPC::ChannelHandle(m_strChannelName, m_pServerPipe.get()),
                                              IPC::Channel::MODE_SERVER, this, io.get(), filters));
  // Only a kept pipe outlives its channel.
  if (!m_bPipeKept) m_pServerPipe = nullptr;
  m_bInitialized = true;
  return true;
}

bool IPC_ChannelService::Close() {
  if (!m_bInitialized) return false;
  m_pChannelProxy->Close();
  for (IPC::Message* m : m_PendingMessages) delete m;
  m_PendingMessages.clear();
  m_bInitialized = false;
  return true;
}

void IPC_ChannelService::SetPipeKept(bool kept) {
  m_bPipeKept = kept;
  // The channel holds the pipe as long as it uses it.
  if (!kept) m_pServerPipe = nullptr;
}

bool IPC_ChannelService::Send(IPC::Message* message) {
  if (!m_pChannelProxy) {
    // Before the first Init there is no proxy, so the message is queued and reported as sent.
    m_PendingMessages.push_back(message);
    return true;
  }
  // Queued messages drain in order ahead of |message|, and their send results are ignored.
  while (!m_PendingMessages.empty()) {
    IPC::Message* queued = m_PendingMessages.front();
    m_PendingMessages.pop_front();
    m_pChannelProxy->Send(queued);
  }
  return m_pChannelProxy->Send(message);
}

void IPC_ChannelService::AddFilter(IPC::ChannelProxy::MessageFilter* filter) {
  if (m_pChannelProxy) {
    m_pChannelProxy->AddFilter(filter);
  } else {
    // Nothing takes the filter: a reference dropped at once deletes it.
    scoped_refptr<IPC::ChannelProxy::MessageFilter> drop(filter);
  }
}

void IPC_ChannelService::RemoveFilter(IPC::ChannelProxy::MessageFilter* filter) {
  if (m_pChannelProxy) m_pChannelProxy->RemoveFilter(filter);
}

bool IPC_ChannelService::NotifyWhenWritten(const base::Closure& done) {
  return m_pChannelProxy && m_pChannelProxy->NotifyWhenWritten(done);
}
