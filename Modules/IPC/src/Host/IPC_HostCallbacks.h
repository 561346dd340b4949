#ifndef IPC_HOSTCALLBACKS_H_
#define IPC_HOSTCALLBACKS_H_

#include <cstdint>
#include <map>

#include "IPC.h"
#include "IPC_MsgBuf.h"
#include "base/bind.h"
#include "base/callback.h"
#include "base/ref_counted.h"

// One host's listener and status callbacks. Touched on EventThread only.
// A function pointer is the whole key: adding a function a second time keeps
// the first registration, and callbacks run in ascending address order.
class IPC_HostCallbacks : public base::RefCountedThreadSafe<IPC_HostCallbacks> {
 public:
  typedef base::Callback<bool(int, void*, unsigned)> ListenerCallback;
  typedef base::Callback<void(Status, int, int)> StatusCallback;

  IPC_HostCallbacks();

  void AddListener(IPC_ListenerProc cb, void* user_data);
  void AddStatus(IPC_StatusProc cb, void* user_data, void* host);
  void RemoveListener(IPC_ListenerProc cb);
  void RemoveStatus(IPC_StatusProc cb);

  void DispatchMsg(int from, const scoped_refptr<IPC_MsgBuf>& buf);
  void DispatchStatus(Status status, int channel_id, int peer_pid);

 private:
  friend class base::RefCountedThreadSafe<IPC_HostCallbacks>;
  ~IPC_HostCallbacks();

  std::map<uintptr_t, ListenerCallback> m_mapListeners;
  std::map<uintptr_t, StatusCallback> m_mapStatusCallbacks;
};

#endif  // IPC_HOSTCALLBACKS_H_
