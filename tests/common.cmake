# The shared core's suite: descriptor I/O, the message writer, the spawn's descriptor plan and
# the decimal reader and writer.
add_executable(common_units_test common_fd_io_test.cpp common_spawn_test.cpp
  common_decimal_test.cpp)
target_link_libraries(common_units_test PRIVATE mern_common process_harness Threads::Threads
  GTest::gtest_main)
gtest_discover_tests(common_units_test DISCOVERY_TIMEOUT 60
  PROPERTIES ${MERN_UNIT_TEST_PROPERTIES})
