# Tests of the hosts, the host manager and the exported API.
set(_hosts_dir ${CMAKE_CURRENT_LIST_DIR})

portal_add_test(NAME hosts_unit_test
  SOURCES ${_hosts_dir}/hosts_unit_test.cpp
  LIBS ipc_module)
target_include_directories(hosts_unit_test PRIVATE ${_hosts_dir}/../src ${_hosts_dir}/../src/Host)

# The peer process that the tests start: serves or connects as told on stdin.
add_executable(hosts_peer ${_hosts_dir}/hosts_peer.cpp)
target_link_libraries(hosts_peer PRIVATE ipc_module portal_test_support Threads::Threads)

foreach(_t hosts_api_test hosts_routing_test hosts_connect_test hosts_wire_test hosts_load_test
        hosts_flood_test hosts_manners_test)
  # Floods and bursts run alone: the floods move a gigabyte through the
  # server and fill its memory, the load tests start dozens of processes at
  # once, and the payload burst moves some 80 MiB through two processes.
  set(_serial)
  if(_t STREQUAL hosts_flood_test OR _t STREQUAL hosts_load_test)
    set(_serial SERIAL)
  elseif(_t STREQUAL hosts_routing_test)
    set(_serial SERIAL_TESTS "^ServerHere\\.PayloadsOfEverySize")
  endif()
  portal_add_test(NAME ${_t}
    SOURCES ${_hosts_dir}/${_t}.cpp
    LIBS ipc_module
    TIMEOUT 90
    ${_serial})
  target_compile_definitions(${_t} PRIVATE HOSTS_PEER_PATH="$<TARGET_FILE:hosts_peer>")
  add_dependencies(${_t} hosts_peer)
endforeach()
