# Channel ends over real sockets, with a peer process built for the tests.
add_executable(ipc_channel_peer ${CMAKE_CURRENT_LIST_DIR}/channel_peer.cc)
target_link_libraries(ipc_channel_peer PRIVATE ipc_module portal_test_support Threads::Threads)
target_include_directories(ipc_channel_peer PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../src ${CMAKE_CURRENT_LIST_DIR}/../src/Host
  ${CMAKE_CURRENT_LIST_DIR}/../src/Channel ${CMAKE_CURRENT_LIST_DIR}/../src/Filter)

portal_add_test(NAME ipc_channel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_test.cc
  LIBS ipc_module
  TIMEOUT 300)
target_include_directories(ipc_channel_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../src ${CMAKE_CURRENT_LIST_DIR}/../src/Host
  ${CMAKE_CURRENT_LIST_DIR}/../src/Channel ${CMAKE_CURRENT_LIST_DIR}/../src/Filter)
target_compile_definitions(ipc_channel_test PRIVATE
  CHANNEL_PEER_PATH="$<TARGET_FILE:ipc_channel_peer>")
add_dependencies(ipc_channel_test ipc_channel_peer)
