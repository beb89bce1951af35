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

# The end-to-end suite reads the stream with the project's record reader.
add_executable(tapline_server_test tapline_server_test.cpp tapline_harness.cpp)
target_include_directories(tapline_server_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/helpers)
target_link_libraries(tapline_server_test PRIVATE tapclient_static program_run GTest::gtest_main)
target_compile_definitions(tapline_server_test PRIVATE ${MERN_TEST_DEFINES}
  HELPER_CHILD_PATH="$<TARGET_FILE:tapline_test_child>")
add_dependencies(tapline_server_test tapline tapline_test_child)
gtest_discover_tests(tapline_server_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
