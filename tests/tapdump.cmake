# tapdump's suites: its line formatting linked directly, and the
# built program run end to end.
add_executable(tapdump_units_test tapdump_line_test.cpp)
target_link_libraries(tapdump_units_test PRIVATE tapdump_units GTest::gtest_main)
gtest_discover_tests(tapdump_units_test DISCOVERY_TIMEOUT 60)

# Its live cases wait on tapdump's output with no clock, so a fault there would hang them:
# the time limit turns that into a failure.
add_executable(tapdump_program_test tapdump_program_test.cpp tapdump_run.cpp)
target_include_directories(tapdump_program_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(tapdump_program_test PRIVATE program_run mern_common Threads::Threads
  GTest::gtest_main)
target_compile_definitions(tapdump_program_test PRIVATE ${MERN_TEST_DEFINES}
  INSTALLED_TAPLINE="${CMAKE_INSTALL_FULL_BINDIR}/tapline")
add_dependencies(tapdump_program_test tapdump tapline)
gtest_discover_tests(tapdump_program_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
