# The thread environment is built from its own sources here, so its tests
# depend only on the base kit.
portal_add_test(NAME ipc_thread_env_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/thread_env_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/Host/IPC_Thread.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/Host/IPC_ThreadEnviroment.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/Host/IPC_ThreadGlobals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/Host/IPC_ThreadMap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/Host/IPC_ThreadMsgLoopProxy.cpp
  LIBS kit_base
  TIMEOUT 60)
target_include_directories(ipc_thread_env_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/Host)
target_include_directories(ipc_thread_env_tests PRIVATE ${CMAKE_SOURCE_DIR}/base/tests)
