# In the plain build, when clang and its libFuzzer runtime are installed: the
# fuzz targets are built by clang (with ASan+UBSan) in fuzz/ below the build
# folder, and each one runs for a few seconds from its seed corpus as a test.
find_program(PORTAL_CLANG clang)
find_program(PORTAL_CLANGXX clang++)
set(PORTAL_FUZZ_SECONDS 5 CACHE STRING "How long each fuzz target runs as a test")
if(PORTAL_CLANG AND PORTAL_CLANGXX)
  set(_probe ${CMAKE_BINARY_DIR}/fuzz-probe)
  file(WRITE ${_probe}.cc "#include <cstddef>\n#include <cstdint>\n"
       "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(COMMAND ${PORTAL_CLANGXX} -fsanitize=fuzzer,address,undefined ${_probe}.cc -o ${_probe}
                  RESULT_VARIABLE _probe_rc OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT PORTAL_CLANG OR NOT PORTAL_CLANGXX OR NOT _probe_rc EQUAL 0)
  message(STATUS "Fuzz targets: no clang with libFuzzer, not built")
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Targets.cmake)
include(ExternalProject)
cmake_host_system_information(RESULT _cores QUERY NUMBER_OF_LOGICAL_CORES)
set(_fuzz_build ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(portal_fuzzers
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${_fuzz_build}
  CMAKE_ARGS -DCMAKE_C_COMPILER=${PORTAL_CLANG} -DCMAKE_CXX_COMPILER=${PORTAL_CLANGXX} -DPORTAL_FUZZ=ON
             -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${_fuzz_build} --target portal_fuzzers_all --parallel ${_cores}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  EXCLUDE_FROM_ALL OFF)

foreach(_name ${PORTAL_FUZZERS})
  # New inputs go to a folder of the build; the seeds in the tree stay as they are.
  set(_out ${CMAKE_BINARY_DIR}/fuzz-corpus/${_name})
  # Each keeps a processor busy for its whole run: they run alone.
  portal_add_command_test(NAME fuzz_${_name}
    COMMAND sh -c "mkdir -p '${_out}' && exec '${_fuzz_build}/fuzz/${_name}_fuzzer' -max_total_time=${PORTAL_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix='${_out}/' '${_out}' '${CMAKE_CURRENT_LIST_DIR}/corpus/${_name}'"
    LABELS fuzz SERIAL)
endforeach()
