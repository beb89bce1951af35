# tapdump's suites: the record reader linked directly, and the built program run end to end.
add_executable(tapdump_reader_test tapdump_reader_test.cpp)
target_link_libraries(tapdump_reader_test PRIVATE record_reader GTest::gtest_main)
gtest_discover_tests(tapdump_reader_test DISCOVERY_TIMEOUT 60)
