# portal_add_test(NAME <target> SOURCES ... LIBS ... [TIMEOUT s] [LABELS ...] [SERIAL])
# Builds one GoogleTest executable and registers each of its tests with CTest.
# SERIAL tests run alone: they load the machine enough to slow the others.
function(portal_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} portal_test_main GTest::gtest Threads::Threads)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" RUN_SERIAL ${T_SERIAL})
endfunction()
