# The filter base and the id-query filter.
target_sources(ipc_module PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/IPC_MsgFilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_MsgFilterQueryId.cpp
)
