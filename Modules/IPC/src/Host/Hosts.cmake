# Hosts, host manager, module object and the exported API.
target_sources(ipc_module PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/IPC_MsgBuf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_HostCallbacks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_FaultGuard.cpp
)
