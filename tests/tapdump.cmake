# tapdump's suites: its line formatting linked directly, and the
# built program run end to end.
add_executable(tapdump_units_test tapdump_line_test.cpp)
target_link_libraries(tapdump_units_test PRIVATE tapdump_units GTest::gtest_main)
gtest_discover_tests(tapdump_units_test DISCOVERY_TIMEOUT 60
  PROPERTIES ${MERN_UNIT_TEST_PROPERTIES})

# Every read of a live tapdump has a deadline; the time limit is a second guard on a hang.
add_executable(tapdump_program_test tapdump_program_test.cpp)
target_include_directories(tapdump_program_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(tapdump_program_test PRIVATE process_harness mern_common Threads::Threads
  GTest::gtest_main)
target_compile_definitions(tapdump_program_test PRIVATE ${MERN_TEST_DEFINES}
  INSTALLED_TAPLINE="${CMAKE_INSTALL_FULL_BINDIR}/tapline")
add_dependencies(tapdump_program_test tapdump tapline)
gtest_discover_tests(tapdump_program_test DISCOVERY_TIMEOUT 60
  PROPERTIES ${MERN_PROGRAM_TEST_PROPERTIES})

# tapdump links the library's objects and common/ once: no function of common/ twice.
add_test(NAME tapdump_one_common COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:tapdump>
  "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:mern_common>,|>" -DNM=${CMAKE_NM}
  -P ${CMAKE_CURRENT_SOURCE_DIR}/one_copy.cmake)
set_tests_properties(tapdump_one_common PROPERTIES TIMEOUT ${MERN_UNIT_TIMEOUT})
