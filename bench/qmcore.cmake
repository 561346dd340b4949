# bench_qmcore: MD5 of a large file against md5sum, and 7z extraction
# against the 7-Zip tool. Arguments: file size in MiB, number of archived files.
add_executable(bench_qmcore ${CMAKE_CURRENT_LIST_DIR}/qmcore_bench.cpp)
target_link_libraries(bench_qmcore PRIVATE qmbase_core)
portal_add_command_test(NAME bench_qmcore_smoke COMMAND bench_qmcore 4 20 TIMEOUT 300 LABELS bench)
