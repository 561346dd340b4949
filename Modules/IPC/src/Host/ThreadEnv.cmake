# The module's thread environment: three named threads and posting to them.
target_sources(ipc_module PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/IPC_Thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_ThreadEnviroment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_ThreadGlobals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_ThreadMap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_ThreadMsgLoopProxy.cpp
)
