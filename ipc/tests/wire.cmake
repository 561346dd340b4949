portal_add_test(NAME ipc_wire_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pickle_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/message_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/channel_name_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/message_decoder_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/message_buffer_test.cc
  LIBS ipc_kit
  TIMEOUT 300)

# Runs alone so that its first sync message is the process's first.
portal_add_test(NAME ipc_sync_id_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_message_id_test.cc
  LIBS ipc_kit)
