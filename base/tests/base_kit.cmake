portal_add_test(NAME base_kit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/message_loop_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/loop_stress_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/idle_spin_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/bind_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/weak_ptr_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/sync_test.cc
  LIBS kit_base
  TIMEOUT 60
  # Busy threads on every processor, and a look at a calm machine after.
  SERIAL_TESTS "^BackgroundPolicy\\.ARealLoop")
