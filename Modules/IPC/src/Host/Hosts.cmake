# Hosts, host manager, module object and the exported API.
target_sources(ipc_module PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/IPC_MsgBuf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_HostCallbacks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_FaultGuard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_Host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_HostServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_HostClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_HostMgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_Module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_Api.cpp
)
