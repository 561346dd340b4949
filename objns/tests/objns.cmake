portal_add_test(NAME objns_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/object_namespace_test.cc
  LIBS objns
  TIMEOUT 60)
