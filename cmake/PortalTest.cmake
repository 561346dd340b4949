# portal_add_test(NAME <target> SOURCES ... LIBS ... [TIMEOUT s] [LABELS ...] [SERIAL]
#                 [SERIAL_TESTS <regex>...])
# Builds one GoogleTest executable and registers each of its tests with CTest.
# SERIAL tests run alone: they load the machine enough to slow the others
# (floods, bursts of processes, processor-hungry loops). SERIAL makes every
# test of the executable run alone; SERIAL_TESTS only those whose full name
# (Suite.Test) matches one of the regular expressions.
#
# TIMEOUT only ends a stuck test. The sanitizer builds run the code several
# times slower, so their limits are three times as long.
set(PORTAL_TIMEOUT_SCALE 1)
if(PORTAL_SANITIZE)
  set(PORTAL_TIMEOUT_SCALE 3)
endif()

# portal_test_timeout(<var> <seconds>): the limit for this build; an empty
# <seconds> is 120.
function(portal_test_timeout var seconds)
  if(NOT seconds)
    set(seconds 120)
  endif()
  math(EXPR _scaled "${seconds} * ${PORTAL_TIMEOUT_SCALE}")
  set(${var} ${_scaled} PARENT_SCOPE)
endfunction()

# portal_discover_tests(<target> [TIMEOUT s] [LABELS ...] [SERIAL] [SERIAL_TESTS <regex>...]):
# registers the tests of an executable that is built elsewhere.
function(portal_discover_tests target)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "LABELS;SERIAL_TESTS" ${ARGN})
  portal_test_timeout(_timeout "${T_TIMEOUT}")
  # Empty values are left out: an empty list element would shift every
  # property after it by one place.
  set(_props TIMEOUT ${_timeout})
  if(T_SERIAL)
    list(APPEND _props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
  if(T_LABELS OR T_SERIAL_TESTS)
    # Runs in CTest after the discovered tests are added, when their names
    # (the list ${target}_TESTS) are known; a list of labels cannot pass
    # through the discovery's own properties.
    set(_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
    file(WRITE ${_script}
         "set(_labels [==[${T_LABELS}]==])\n"
         "set(_patterns [==[${T_SERIAL_TESTS}]==])\n"
         "foreach(_test IN LISTS ${target}_TESTS)\n"
         "  if(_labels)\n"
         "    set_tests_properties(\"\${_test}\" PROPERTIES LABELS \"\${_labels}\")\n"
         "  endif()\n"
         "  foreach(_pattern IN LISTS _patterns)\n"
         "    if(_test MATCHES \"\${_pattern}\")\n"
         "      set_tests_properties(\"\${_test}\" PROPERTIES RUN_SERIAL TRUE)\n"
         "    endif()\n"
         "  endforeach()\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_script})
  endif()
endfunction()

# portal_add_command_test(NAME <name> COMMAND <command>... [TIMEOUT s] [LABELS ...] [SERIAL]):
# a test that is one command (a benchmark's smoke run, a fuzz run), with the
# same scaled limit and the same serial rule as the GoogleTest programs. As
# they do, it gets a runtime folder of its own (ORVANE_RUNTIME_DIR, below
# TMPDIR), removed when it ends.
function(portal_add_command_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "COMMAND;LABELS" ${ARGN})
  portal_test_timeout(_timeout "${T_TIMEOUT}")
  list(GET T_COMMAND 0 _program)
  if(TARGET ${_program})
    list(REMOVE_AT T_COMMAND 0)
    list(INSERT T_COMMAND 0 "$<TARGET_FILE:${_program}>")
  endif()
  add_test(NAME ${T_NAME}
           COMMAND sh -c [=[
dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-test.XXXXXX") || exit 2
ORVANE_RUNTIME_DIR=$dir "$@"
rc=$?
rm -rf "$dir"
exit $rc]=] sh ${T_COMMAND})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${_timeout})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_SERIAL)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

function(portal_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;SERIAL_TESTS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} portal_test_main GTest::gtest Threads::Threads)
  set(_args)
  if(T_TIMEOUT)
    list(APPEND _args TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_LABELS)
    list(APPEND _args LABELS ${T_LABELS})
  endif()
  if(T_SERIAL)
    list(APPEND _args SERIAL)
  endif()
  if(T_SERIAL_TESTS)
    list(APPEND _args SERIAL_TESTS ${T_SERIAL_TESTS})
  endif()
  portal_discover_tests(${T_NAME} ${_args})
endfunction()
