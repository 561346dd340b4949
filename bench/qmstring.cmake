# bench_qmstring: short-text conversions through a2w / w2a (inline buffer)
# against the same conversion done with a size query and a heap array, and
# against the standard library's UTF-8 converter.
add_executable(bench_qmstring ${CMAKE_CURRENT_LIST_DIR}/qmstring_bench.cpp)
target_link_libraries(bench_qmstring PRIVATE qmbase_text)
portal_add_command_test(NAME bench_qmstring_smoke COMMAND bench_qmstring 20000 LABELS bench)
