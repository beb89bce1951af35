# tapline: unit suites on its units, and end-to-end suites on the built program.
add_executable(tapline_test_child helpers/tapline_test_child.cpp)
target_link_libraries(tapline_test_child PRIVATE mern_common)
# A program that counts the signals it is given, as plain C as a job's program would be.
add_executable(signal_counter helpers/signal_counter.c)
set_target_properties(signal_counter PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)

add_executable(tapline_units_test
  tapline_record_stream_test.cpp
  tapline_blank_test.cpp
  tapline_launcher_test.cpp
  tapline_control_reader_test.cpp
  tapline_terminal_size_test.cpp
  tapline_own_terminal_test.cpp)
target_link_libraries(tapline_units_test PRIVATE tapline_units process_harness GTest::gtest_main)
target_compile_definitions(tapline_units_test PRIVATE ${MERN_TEST_DEFINES})
gtest_discover_tests(tapline_units_test DISCOVERY_TIMEOUT 60
  PROPERTIES ${MERN_UNIT_TEST_PROPERTIES})

# A file marked executable that holds no program: starting it fails for its format.
set(TAPLINE_NOT_A_PROGRAM ${CMAKE_CURRENT_BINARY_DIR}/tapline_not_a_program)
file(WRITE ${TAPLINE_NOT_A_PROGRAM} "not a program\n")
file(CHMOD ${TAPLINE_NOT_A_PROGRAM} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# The end-to-end suites read the stream with the project's record reader. Every wait in them
# has a deadline, and the time limit is a second guard on a hang.
add_executable(tapline_program_test
  tapline_program_test.cpp
  tapline_hostile_test.cpp
  tapline_job_test.cpp
  tapline_pace_test.cpp
  tapline_terminal_test.cpp
  tapline_control_test.cpp
  tapline_switches_test.cpp
  tapline_harness.cpp)
target_link_libraries(tapline_program_test PRIVATE tapclient_static tapclient_test_records process_harness mern_common
  GTest::gtest_main)
target_compile_definitions(tapline_program_test PRIVATE ${MERN_TEST_DEFINES}
  HELPER_CHILD_PATH="$<TARGET_FILE:tapline_test_child>"
  SIGNAL_COUNTER_PATH="$<TARGET_FILE:signal_counter>"
  NOT_A_PROGRAM_PATH="${TAPLINE_NOT_A_PROGRAM}")
add_dependencies(tapline_program_test tapline tapdump tapline_test_child signal_counter)
gtest_discover_tests(tapline_program_test DISCOVERY_TIMEOUT 60
  PROPERTIES ${MERN_PROGRAM_TEST_PROPERTIES})
