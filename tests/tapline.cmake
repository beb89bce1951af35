# tapline: unit suites on its units, and end-to-end suites on the built program.
add_executable(tapline_test_child helpers/tapline_test_child.cpp)
target_include_directories(tapline_test_child PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/helpers)

add_executable(tapline_units_test
  tapline_record_stream_test.cpp
  tapline_blank_test.cpp
  tapline_launcher_test.cpp)
target_link_libraries(tapline_units_test PRIVATE tapline_units GTest::gtest_main)
target_compile_definitions(tapline_units_test PRIVATE ${MERN_TEST_DEFINES})
gtest_discover_tests(tapline_units_test DISCOVERY_TIMEOUT 60)
