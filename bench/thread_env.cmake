# Cross-thread round trip of the IPC thread environment against a plain
# mutex + condition-variable hand-off.
add_executable(bench_thread_env
  ${CMAKE_CURRENT_LIST_DIR}/thread_env_bench.cpp
  ${PROJECT_SOURCE_DIR}/Modules/IPC/src/Host/IPC_Thread.cpp
  ${PROJECT_SOURCE_DIR}/Modules/IPC/src/Host/IPC_ThreadEnviroment.cpp
  ${PROJECT_SOURCE_DIR}/Modules/IPC/src/Host/IPC_ThreadGlobals.cpp
  ${PROJECT_SOURCE_DIR}/Modules/IPC/src/Host/IPC_ThreadMap.cpp
  ${PROJECT_SOURCE_DIR}/Modules/IPC/src/Host/IPC_ThreadMsgLoopProxy.cpp)
target_include_directories(bench_thread_env PRIVATE ${PROJECT_SOURCE_DIR}/Modules/IPC/src/Host)
target_link_libraries(bench_thread_env PRIVATE kit_base Threads::Threads)
portal_add_command_test(NAME bench_thread_env_smoke COMMAND bench_thread_env 200 LABELS bench)
