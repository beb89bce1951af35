# Real links for jobs elsewhere: an sshd on 127.0.0.1 and bwrap containers, as a fixture for
# the suites that run jobs through them, and the suite of the fixture itself. A test that
# cannot run them here says so and is skipped.
add_library(ssh_fixture STATIC ssh_fixture.cpp)
target_link_libraries(ssh_fixture PUBLIC process_harness GTest::gtest)

add_executable(wrapper_fixture_test ssh_fixture_test.cpp)
target_link_libraries(wrapper_fixture_test PRIVATE ssh_fixture tapclient_objects mern_common
  GTest::gtest_main)
target_compile_definitions(wrapper_fixture_test PRIVATE ${MERN_TEST_DEFINES}
  PRINT_WORDS_PATH="$<TARGET_FILE:print_words>")
add_dependencies(wrapper_fixture_test print_words)
gtest_discover_tests(wrapper_fixture_test DISCOVERY_TIMEOUT 60
  PROPERTIES ${MERN_PROGRAM_TEST_PROPERTIES})

# Sessions across those links, through the shared library and the built tapline.
add_executable(tapclient_wrapper_test tapclient_wrapper_test.cpp tapclient_pump.cpp)
target_link_libraries(tapclient_wrapper_test PRIVATE ssh_fixture tapclient tapclient_test_records
  mern_common GTest::gtest_main)
target_compile_definitions(tapclient_wrapper_test PRIVATE ${MERN_TEST_DEFINES}
  PRINT_WORDS_PATH="$<TARGET_FILE:print_words>")
add_dependencies(tapclient_wrapper_test tapline print_words)
gtest_discover_tests(tapclient_wrapper_test DISCOVERY_TIMEOUT 60
  PROPERTIES ${MERN_PROGRAM_TEST_PROPERTIES})
