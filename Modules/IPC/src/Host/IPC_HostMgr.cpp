#include "IPC_HostMgr.h"

#include <utility>
#include <vector>

#include "IPC_HostClient.h"
#include "IPC_HostPost.h"
#include "IPC_HostServer.h"
#include "IPC_ThreadEnviroment.h"
#include "base/bind.h"
#include "base/location.h"

namespace {

const int64_t kClientCreateWaitMs = 10000;
const int64_t kDestroyWaitMs = 5000;

void DropHost(scoped_refptr<IPC_Host>) {}

}  // namespace

IPC_HostMgr::IPC_HostMgr() : m_iClosingHosts(0) {}

IPC_HostMgr::~IPC_HostMgr() {
  // Hosts still registered at exit go with their last reference, unclosed.
  HostMap hosts;
  {
    base::AutoLock hold(m_Lock);
    hosts.swap(m_HostMap);
  }
  for (auto& entry : hosts) Retire(std::move(entry.second));
}

void IPC_HostMgr::Retire(scoped_refptr<IPC_Host> host) {
  // Refused only by a MainThread that will run nothing more: the host then
  // goes here, with the closure.
  IPC_HostPost(THREAD_MAIN, FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_HostMgr::Retire"),
               base::Bind(&DropHost, std::move(host)));
}

IPC_Host* IPC_HostMgr::CreateHost(Mode mode, const std::string& name) {
  {
    base::AutoLock hold(m_Lock);
    HostMap::iterator it = m_HostMap.find(name);
    if (it != m_HostMap.end()) return (it->second->GetMode() & mode) ? it->second.get() : nullptr;
  }
  const int64_t wait_ms = mode == MODE_SERVER ? -1 : kClientCreateWaitMs;
  scoped_refptr<CreateResult> result(new CreateResult);
  IPC_ThreadEnviroment::PostTaskAndWait(
      THREAD_MAIN, FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_HostMgr::CreateHost"),
      base::Bind(&IPC_HostMgr::CreateHostImpl, this, mode, name, result), wait_ms, result);
  // A host built after the wait ended stays registered, but its handle is lost.
  return result->GetResult().get();
}

void IPC_HostMgr::CreateHostImpl(Mode mode, std::string name, scoped_refptr<CreateResult> result) {
  scoped_refptr<IPC_Host> host;
  if (mode == MODE_SERVER)
    host = new IPC_HostServer(mode, name);
  else
    host = new IPC_HostClient(mode, name);
  if (!host->Init()) return;
  bool entered;
  {
    base::AutoLock hold(m_Lock);
    // Two racing connects of one server name: the first entry stays.
    entered = m_HostMap.emplace(host->GetName(), host).second;
  }
  if (entered) result->SetResult(host);
}

bool IPC_HostMgr::DestroyHost(IPC_Host* host) {
  scoped_refptr<IPC_Host> live = GetValidHost(host);
  if (!live) return false;
  IPC_ThreadEnviroment::PostTaskAndWait(
      THREAD_MAIN, FROM_HERE_WITH_EXPLICIT_FUNCTION("IPC_HostMgr::DestroyHost"),
      base::Bind(&IPC_HostMgr::DestroyHostImpl, this, std::move(live)),
      kDestroyWaitMs);
  return true;
}

void IPC_HostMgr::DestroyHostImpl(scoped_refptr<IPC_Host> host) {
  {
    base::AutoLock hold(m_Lock);
    HostMap::iterator it = m_HostMap.find(host->GetName());
    if (it == m_HostMap.end() || it->second.get() != host.get()) return;
    // From here no call finds the host, and none waits for its close.
    m_HostMap.erase(it);
    ++m_iClosingHosts;
  }
  host->Close();
  // A send that found the host registered may still be posting; its task
  // must be queued ahead of the host's retirement. Such a post holds no lock
  // and takes a moment, which is waited out asleep: a poster that was
  // preempted gets the processor.
  host->WaitForPosts();
  Retire(std::move(host));
  base::AutoLock hold(m_Lock);
  --m_iClosingHosts;
}

IPC_Host* IPC_HostMgr::FindHost(const std::string& name) {
  base::AutoLock hold(m_Lock);
  HostMap::iterator it = m_HostMap.find(name);
  return it == m_HostMap.end() ? nullptr : it->second.get();
}

int IPC_HostMgr::GetHostCount() {
  base::AutoLock hold(m_Lock);
  return static_cast<int>(m_HostMap.size()) + m_iClosingHosts;
}

bool IPC_HostMgr::IsValidHost(const void* host) {
  if (!host) return false;
  base::AutoLock hold(m_Lock);
  return FindLocked(host) != nullptr;
}

scoped_refptr<IPC_Host> IPC_HostMgr::GetValidHost(const void* host) {
  if (!host) return nullptr;
  base::AutoLock hold(m_Lock);
  return FindLocked(host);
}

IPC_Host* IPC_HostMgr::FindLocked(const void* host) {
  for (HostMap::const_iterator it = m_HostMap.begin(); it != m_HostMap.end(); ++it)
    if (static_cast<const void*>(it->second.get()) == host) return it->second.get();
  return nullptr;
}

IPC_HostMgr::HostMap IPC_HostMgr::CopyHosts() {
  base::AutoLock hold(m_Lock);
  return m_HostMap;
}

void IPC_HostMgr::RegisterStatusCallback(IPC_StatusProc cb, void* user_data) {
  HostMap hosts = CopyHosts();
  for (auto& entry : hosts) entry.second->AddStatus(cb, user_data);
}

void IPC_HostMgr::RemoveListener(IPC_ListenerProc cb) {
  HostMap hosts = CopyHosts();
  for (auto& entry : hosts) entry.second->RemoveListener(cb);
}

void IPC_HostMgr::RemoveStatusCallback(IPC_StatusProc cb) {
  HostMap hosts = CopyHosts();
  for (auto& entry : hosts) entry.second->RemoveStatus(cb);
}

bool IPC_HostMgr::SendTo(const void* host, int id, scoped_refptr<IPC_MsgBuf> buf) {
  if (!host) return false;
  // Destroyed after the lock: a refusal's parts give their charges back.
  IPC_Host::OwnParts parts;
  IPC_Host* live;
  {
    base::AutoLock hold(m_Lock);
    live = FindLocked(host);
    if (!live || !live->AdmitOwnOutput(id, buf, &parts)) return false;
    live->BeginPost();
  }
  // Posted outside the lock: a refused task is destroyed in the post.
  live->SendAsync(id, std::move(buf), std::move(parts));
  live->EndPost();
  return true;
}

bool IPC_HostMgr::Selects(int id, int mode) {
  if (id == IPC_SERVER_ID) return mode == MODE_CLIENT;
  if (id == IPC_BROADCAST_ID) return true;
  return mode == MODE_SERVER;
}

bool IPC_HostMgr::Send(int id, scoped_refptr<IPC_MsgBuf> buf) {
  // One send per selected host, each with a part of its own when there are
  // several (all the parts sharing the bytes). Destroyed after the lock:
  // when one host refuses, what the others took goes back then.
  struct HostSend {
    IPC_Host* host;
    scoped_refptr<IPC_MsgBuf> buf;
    IPC_Host::OwnParts parts;
  };
  std::vector<HostSend> sends;
  {
    base::AutoLock hold(m_Lock);
    size_t selected = 0;
    for (auto& entry : m_HostMap)
      if (Selects(id, entry.second->GetMode())) ++selected;
    sends.reserve(selected);
    for (auto& entry : m_HostMap) {
      if (!Selects(id, entry.second->GetMode())) continue;
      IPC_Host* host = entry.second.get();
      scoped_refptr<IPC_MsgBuf> own = buf;
      if (selected > 1) own = IPC_MsgBuf::Alias(buf);
      sends.push_back(HostSend{host, std::move(own), {}});
      if (!host->AdmitOwnOutput(id, sends.back().buf, &sends.back().parts)) return false;
    }
    for (HostSend& send : sends) send.host->BeginPost();
  }
  buf = nullptr;
  // Posted outside the lock: a refused task is destroyed in the post.
  for (HostSend& send : sends) {
    send.host->SendAsync(id, std::move(send.buf), std::move(send.parts));
    send.host->EndPost();
  }
  return true;
}
