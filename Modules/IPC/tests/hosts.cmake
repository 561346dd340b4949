# Tests of the hosts, the host manager and the exported API.
portal_add_test(NAME hosts_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hosts_unit_test.cpp
  LIBS ipc_module)
target_include_directories(hosts_unit_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../src ${CMAKE_CURRENT_LIST_DIR}/../src/Host)
