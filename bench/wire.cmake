# bench_wire: the stream decoder against a plain copy of the same bytes, and
# one-way channel throughput against a raw socket written message by message.
add_executable(bench_wire ${CMAKE_CURRENT_LIST_DIR}/wire_bench.cpp)
target_link_libraries(bench_wire PRIVATE ipc_module Threads::Threads)
target_include_directories(bench_wire PRIVATE
  ${PROJECT_SOURCE_DIR}/Modules/IPC/src ${PROJECT_SOURCE_DIR}/Modules/IPC/src/Host
  ${PROJECT_SOURCE_DIR}/Modules/IPC/src/Channel ${PROJECT_SOURCE_DIR}/Modules/IPC/src/Filter)
portal_add_command_test(NAME bench_wire_smoke COMMAND bench_wire 20000 LABELS bench)
