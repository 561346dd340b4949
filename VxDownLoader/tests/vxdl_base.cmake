# Tests of the downloader's settings, file log and crash dump.
add_executable(vxdl_crash_child ${CMAKE_CURRENT_LIST_DIR}/CrashChild.cpp)
target_link_libraries(vxdl_crash_child PRIVATE vxdl_base)

portal_add_test(NAME vxdl_base_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/GlobalManagerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoggerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CrashDumpTest.cpp
  LIBS vxdl_base)
target_compile_definitions(vxdl_base_tests PRIVATE VXDL_CRASH_CHILD="$<TARGET_FILE:vxdl_crash_child>")
add_dependencies(vxdl_base_tests vxdl_crash_child)
