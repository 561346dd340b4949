/*
 * Keeps the listener and status callbacks keyed by function address, binding the user data (and,
 * for status, the host) at registration. Dispatch runs each entry in map order. A null function is
 * ignored everywhere.
 */
#include "IPC_HostCallbacks.h"

namespace {

template <typename Fn>
uintptr_t KeyOf(Fn fn) {
  // The key is only the address, so one function registered with different user data is a single
  // entry.
  return reinterpret_cast<uintptr_t>(fn);
}

}  // namespace

IPC_HostCallbacks::IPC_HostCallbacks() {}

IPC_HostCallbacks::~IPC_HostCallbacks() {}

void IPC_HostCallbacks::AddListener(IPC_ListenerProc cb, void* user_data) {
  if (!cb) return;
  uintptr_t key = KeyOf(cb);
  // A repeat registration is ignored, keeping the first user data.
  if (m_mapListeners.count(key)) return;
  m_mapListeners.emplace(key, base::Bind(cb, user_data));
}

void IPC_HostCallbacks::AddStatus(IPC_StatusProc cb, void* user_data, void* host) {
  if (!cb) return;
  uintptr_t key = KeyOf(cb);
  if (m_mapStatusCallbacks.count(key)) return;
  m_mapStatusCallbacks.emplace(key, base::Bind(cb, user_data, host));
}

void IPC_HostCallbacks::RemoveListener(IPC_ListenerProc cb) {
  if (!cb) return;
  m_mapListeners.erase(KeyOf(cb));
}

void IPC_HostCallbacks::RemoveStatus(IPC_StatusProc cb) {
  if (!cb) return;
  m_mapStatusCallbacks.erase(KeyOf(cb));
}

void IPC_HostCallbacks::DispatchMsg(int from, const scoped_refptr<IPC_MsgBuf>& buf) {
  if (!buf) return;
  // The buffer reference keeps the bytes alive until the last listener returns.
  unsigned size = static_cast<unsigned>(buf->GetSize());
  // An empty payload reaches listeners as null data with size 0.
  void* data = size ? const_cast<char*>(buf->GetData()) : nullptr;
  // Each listener's bool result is discarded; every listener runs.
  for (auto& entry : m_mapListeners) entry.second.Run(from, data, size);
}

void IPC_HostCallbacks::DispatchStatus(Status status, int channel_id, int peer_pid) {
  for (auto& entry : m_mapStatusCallbacks) entry.second.Run(status, channel_id, peer_pid);
}
