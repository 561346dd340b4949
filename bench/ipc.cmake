# IPC between processes through the API, against a raw Unix stream socket and
# (where libzmq is installed) ZeroMQ over ipc://. How to run it: the top of
# ipc_bench.cpp.
add_executable(bench_ipc
  ${CMAKE_CURRENT_LIST_DIR}/ipc_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipc_bench_peers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ipc_bench_util.cpp)
target_link_libraries(bench_ipc PRIVATE ipc_module Threads::Threads)
# libzmq is not built with the sanitizers, so their builds leave it out.
pkg_check_modules(BENCH_ZMQ QUIET IMPORTED_TARGET libzmq)
if(BENCH_ZMQ_FOUND AND NOT PORTAL_SANITIZE)
  target_compile_definitions(bench_ipc PRIVATE BENCH_HAVE_ZMQ)
  target_link_libraries(bench_ipc PRIVATE PkgConfig::BENCH_ZMQ)
endif()
# The smoke run measures every figure, beside 8 and 16 busy processes too: it
# runs alone.
portal_add_command_test(NAME bench_ipc_smoke COMMAND bench_ipc --smoke LABELS bench SERIAL)
# The benchmark's own rules (arguments, variants, the processes it starts);
# the run with busy processes runs alone.
portal_add_test(NAME bench_ipc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_bench_test.cpp TIMEOUT 600
                LABELS bench SERIAL_TESTS "^IpcBenchTest\\.BusyProcesses")
target_compile_definitions(bench_ipc_test PRIVATE BENCH_IPC_PATH="$<TARGET_FILE:bench_ipc>")
add_dependencies(bench_ipc_test bench_ipc)
