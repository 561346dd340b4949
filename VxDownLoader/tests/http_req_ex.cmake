portal_add_test(NAME vxdl_http_req_ex_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/HttpReqExTest.cpp
  LIBS vxdl_base qmbase_http_test_servers
  TIMEOUT 60)
