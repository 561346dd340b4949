#include "IPC_Module.h"

#include <cstdlib>

IPC_Module* g_IPCModule = nullptr;

IPC_Module::IPC_Module()
    : m_pThreadEnv(new IPC_ThreadEnviroment), m_pHostMgr(new IPC_HostMgr) {}

IPC_Module::~IPC_Module() {
  // Dropping the manager drops every host still registered without closing it;
  // dropping the environment stops the threads if they still run.
  m_pHostMgr = nullptr;
  m_pThreadEnv = nullptr;
}

namespace {

void DeleteModule() {
  delete g_IPCModule;
  g_IPCModule = nullptr;
}

// Builds the module before the program's entry function runs and registers its
// deletion with the exit handlers.
struct ModuleInitializer {
  ModuleInitializer() {
    g_IPCModule = new IPC_Module;
    std::atexit(DeleteModule);
  }
} g_ModuleInitializer;

}  // namespace
