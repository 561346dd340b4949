# The routing filters of the server and client hosts.
target_sources(ipc_module PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/IPC_MsgFilterRequestService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_MsgFilterRouteMsgServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_MsgFilterRouteMsgClient.cpp
)
