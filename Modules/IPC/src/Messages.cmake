# The module's channel messages.
target_sources(ipc_module PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ChannelMsg_ClientQueryId.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChannelMsg_ClientHostRequestService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ChannelMsg_RoutingMessage.cpp
)
