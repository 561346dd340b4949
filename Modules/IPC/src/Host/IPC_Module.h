#ifndef IPC_MODULE_H_
#define IPC_MODULE_H_

#include "IPC_HostMgr.h"
#include "IPC_ThreadEnviroment.h"
#include "base/at_exit.h"
#include "base/ref_counted.h"

// The module's one process-wide object, built by static initialisation and
// deleted by the runtime's exit handlers. The members go in reverse order:
// hosts first, then the threads, then the kit's exit callbacks.
class IPC_Module {
 public:
  IPC_Module();
  ~IPC_Module();

  base::AtExitManager m_AtExitManager;
  scoped_refptr<IPC_ThreadEnviroment> m_pThreadEnv;
  scoped_refptr<IPC_HostMgr> m_pHostMgr;
};

extern IPC_Module* g_IPCModule;

#endif  // IPC_MODULE_H_
