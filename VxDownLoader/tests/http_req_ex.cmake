pkg_check_modules(VXDL_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
portal_add_test(NAME vxdl_http_req_ex_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/HttpReqExTest.cpp
          ${PROJECT_SOURCE_DIR}/QmBase/http/tests/TestServers.cpp
  LIBS vxdl_base PkgConfig::VXDL_HTTPLIB
  TIMEOUT 60)
target_include_directories(vxdl_http_req_ex_tests PRIVATE ${PROJECT_SOURCE_DIR}/QmBase/http/tests)
