// The exported functions. Each fails softly and touches a host only after the
// host manager has confirmed that the handle is one of its live hosts.
#include <string>

#include "IPC.h"
#include "IPC_Host.h"
#include "IPC_HostMgr.h"
#include "IPC_Module.h"
#include "IPC_MsgBuf.h"

namespace {

// The host behind a handle, held for the length of the call; null for a null,
// foreign or ended handle.
scoped_refptr<IPC_Host> LiveHost(void* host) { return g_IPCModule->m_pHostMgr->GetValidHost(host); }

}  // namespace

IPC_HostHandle IPC_Connect(Mode mode, const char* name) {
  if (!name) return nullptr;
  if (mode != MODE_SERVER && mode != MODE_CLIENT) return nullptr;
  // The threads stay up for the connect, also when the last host's shutdown
  // comes meanwhile.
  IPC_ThreadEnviroment* env = g_IPCModule->m_pThreadEnv.get();
  if (!env->BeginConnect()) return nullptr;
  IPC_Host* host = g_IPCModule->m_pHostMgr->CreateHost(mode, std::string(name));
  env->EndConnect();
  return static_cast<IPC_HostHandle>(host);
}

int IPC_GetCommunicationID(void* host) {
  scoped_refptr<IPC_Host> live = LiveHost(host);
  return live ? live->GetCommunicationID() : 0;
}

int IPC_AddListener(void* host, IPC_ListenerProc cb, void* user_data) {
  scoped_refptr<IPC_Host> live = LiveHost(host);
  if (!live) return -1;
  live->AddListener(cb, user_data);
  return 0;
}

int IPC_AddStatusCallback(void* host, IPC_StatusProc cb, void* user_data) {
  scoped_refptr<IPC_Host> live = LiveHost(host);
  if (!live) return -1;
  live->AddStatus(cb, user_data);
  return 0;
}

void IPC_RegisterStatusCallback(IPC_StatusProc cb, void* user_data) {
  g_IPCModule->m_pHostMgr->RegisterStatusCallback(cb, user_data);
}

int IPC_RemoveListener(IPC_ListenerProc cb, void* /*user_data*/) {
  g_IPCModule->m_pHostMgr->RemoveListener(cb);
  return 0;
}

int IPC_RemoveStatusCallback(IPC_StatusProc cb, void* /*user_data*/) {
  g_IPCModule->m_pHostMgr->RemoveStatusCallback(cb);
  return 0;
}

bool IPC_Send(int id, void* data, unsigned len) {
  if (g_IPCModule->m_pHostMgr->GetHostCount() == 0) return false;
  if (!data || !len) return false;
  return g_IPCModule->m_pHostMgr->Send(id, new IPC_MsgBuf(data, len));
}

bool IPC_Send(void* host, int id, void* data, unsigned len) {
  if (!host || !data || !len) return false;
  // Posted only if the host is registered once the bytes are copied: one
  // look-up, under the manager's lock, for the check and the post.
  return g_IPCModule->m_pHostMgr->SendTo(host, id, new IPC_MsgBuf(data, len));
}

bool IPC_ShutDown(void* host) {
  if (!host) return false;
  IPC_HostMgr* mgr = g_IPCModule->m_pHostMgr.get();
  scoped_refptr<IPC_Host> live = mgr->GetValidHost(host);
  if (!live) return false;
  if (mgr->GetHostCount() == 1) live->SetShuttingDown();
  // The host goes with the closing task's reference, on MainThread.
  IPC_Host* raw = live.get();
  live = nullptr;
  mgr->DestroyHost(raw);
  // Asked again under the environment's lock: a connect that began since
  // keeps the threads. From a callback, on EventThread, nothing is stopped.
  if (mgr->GetHostCount() == 0)
    g_IPCModule->m_pThreadEnv->StopIfIdle([mgr] { return mgr->GetHostCount() == 0; });
  return true;
}
