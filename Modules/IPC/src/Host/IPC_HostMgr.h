#ifndef IPC_HOSTMGR_H_
#define IPC_HOSTMGR_H_

#include <map>
#include <string>

#include "IPC.h"
#include "IPC_Host.h"
#include "IPC_MsgBuf.h"
#include "IPC_ThreadTaskRecord.h"
#include "base/lock.h"
#include "base/ref_counted.h"

// The hosts of this process, by name. Hosts are built and closed on
// MainThread while the calling thread waits; a host leaves the map before it
// is closed, so that no call waits for its close. The calls over all hosts
// work on a copy of the map taken under the lock.
class IPC_HostMgr : public base::RefCountedThreadSafe<IPC_HostMgr> {
 public:
  IPC_HostMgr();

  IPC_Host* CreateHost(Mode mode, const std::string& name);
  bool DestroyHost(IPC_Host* host);
  IPC_Host* FindHost(const std::string& name);
  // The registered hosts and those still closing: a shutdown whose wait
  // ended before the close did leaves the threads running for it.
  int GetHostCount();
  bool IsValidHost(const void* host);
  // The live host behind a handle, held for the caller; null when it is none.
  scoped_refptr<IPC_Host> GetValidHost(const void* host);

  void RegisterStatusCallback(IPC_StatusProc cb, void* user_data);
  void RemoveListener(IPC_ListenerProc cb);
  void RemoveStatusCallback(IPC_StatusProc cb);
  // Posts |buf| to the Send of every host that |id| selects. False, queueing
  // nothing on any, when one of them refuses it (the own output of a channel
  // it would be written to would pass its bound); true otherwise, also when
  // none is selected.
  bool Send(int id, scoped_refptr<IPC_MsgBuf> buf);
  // Posts |buf| to |host|'s Send on MainThread; false when |host| is not a
  // registered host or refuses it (as above).
  bool SendTo(const void* host, int id, scoped_refptr<IPC_MsgBuf> buf);

 private:
  friend class base::RefCountedThreadSafe<IPC_HostMgr>;
  typedef std::map<std::string, scoped_refptr<IPC_Host> > HostMap;
  typedef IPC_ThreadTaskResult<scoped_refptr<IPC_Host> > CreateResult;

  ~IPC_HostMgr();

  void CreateHostImpl(Mode mode, std::string name, scoped_refptr<CreateResult> result);
  void DestroyHostImpl(scoped_refptr<IPC_Host> host);
  HostMap CopyHosts();
  // The registered host behind a handle, or null; call with m_Lock held.
  IPC_Host* FindLocked(const void* host);
  // Whether a send to |id| goes out through a host of |mode|.
  static bool Selects(int id, int mode);
  // A host that has left the map goes with a task posted to MainThread once
  // no send that found it registered is still posting (see
  // IPC_Host::BeginPost), so every send task for it runs first (sends come
  // straight from user threads and EventThread callbacks, in posting order).
  static void Retire(scoped_refptr<IPC_Host> host);

  HostMap m_HostMap;
  // Hosts taken out of the map whose close has not finished yet.
  int m_iClosingHosts;
  base::Lock m_Lock;
};

#endif  // IPC_HOSTMGR_H_
