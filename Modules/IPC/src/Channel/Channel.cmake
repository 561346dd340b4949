# The channel ends.
target_sources(ipc_module PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/IPC_ChannelListener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_ChannelId.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_ChannelService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IPC_ChannelClient.cpp
)
