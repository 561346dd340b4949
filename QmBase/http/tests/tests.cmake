pkg_check_modules(QMBASE_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The test servers on 127.0.0.1, shared with other components' HTTP tests.
add_library(qmbase_http_test_servers STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/TestServers.cpp)
target_include_directories(qmbase_http_test_servers PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(qmbase_http_test_servers PUBLIC PkgConfig::QMBASE_HTTPLIB Threads::Threads portal_test_support)

portal_add_test(NAME qmbase_http_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/HttpReqTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/HttpFileTest.cpp
  LIBS qmbase_http qmbase_http_test_servers
  TIMEOUT 120)
