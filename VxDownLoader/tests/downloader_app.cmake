# Tests of the downloader program: its classes, and the real process end to
# end with real clients and an HTTP server on 127.0.0.1.
if(TARGET vxdl_app)
  pkg_check_modules(VXDL_APP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  pkg_check_modules(VXDL_APP_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
  find_package(OpenSSL REQUIRED)
  find_package(jsoncpp REQUIRED)
  find_package(PkgConfig REQUIRED)

  add_library(vxdl_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/ResTestSupport.cpp)
  target_include_directories(vxdl_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(vxdl_test_support PUBLIC PkgConfig::VXDL_APP_HTTPLIB PkgConfig::VXDL_APP_ARCHIVE
                        OpenSSL::Crypto Threads::Threads portal_test_support)

  portal_add_test(NAME vxdl_app_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ResourceConfigTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CommandLineTest.cpp
    LIBS vxdl_app vxdl_test_support
    TIMEOUT 60)

  # Every test starts its own downloader, in the runtime folder of its test.
  add_executable(vxdl_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/DownloaderE2ETest.cpp)
  target_link_libraries(vxdl_e2e_tests PRIVATE vxdl_test_support JsonCpp::JsonCpp RuDede
                        portal_test_main GTest::gtest Threads::Threads)
  target_compile_definitions(vxdl_e2e_tests PRIVATE
    VXDL_PROGRAM="$<TARGET_FILE:VxDownLoader>" VXDL_CLIENT="$<TARGET_FILE:vxdl_client>")
  add_dependencies(vxdl_e2e_tests VxDownLoader vxdl_client)
  portal_discover_tests(vxdl_e2e_tests TIMEOUT 120)
endif()
