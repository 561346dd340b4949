# bench_http: IHttpFile download throughput against the curl program.
pkg_check_modules(BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(bench_http ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp)
target_link_libraries(bench_http PRIVATE qmbase_http PkgConfig::BENCH_HTTPLIB Threads::Threads)
portal_add_command_test(NAME bench_http_smoke COMMAND bench_http 4 LABELS bench)
