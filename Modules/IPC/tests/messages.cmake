portal_add_test(NAME ipc_channel_messages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_messages_test.cc
  LIBS ipc_module)
target_include_directories(ipc_channel_messages_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../src ${CMAKE_CURRENT_LIST_DIR}/../../../ipc/tests)
