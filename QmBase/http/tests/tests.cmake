pkg_check_modules(QMBASE_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
portal_add_test(NAME qmbase_http_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/TestServers.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/HttpReqTest.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/HttpFileTest.cpp
  LIBS qmbase_http PkgConfig::QMBASE_HTTPLIB
  TIMEOUT 120)
