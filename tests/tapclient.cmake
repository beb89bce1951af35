# tapclient's suites, through the C interface: the reader on the static library, sessions on
# the shared one, whose exported names they all need, and the built tapline.
add_library(tapclient_test_records STATIC tapclient_records.cpp)
target_include_directories(tapclient_test_records PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tapclient_test_records PUBLIC GTest::gtest)

add_executable(tapclient_units_test tapclient_reader_test.cpp)
target_link_libraries(tapclient_units_test PRIVATE tapclient_static tapclient_test_records
  GTest::gtest_main)
gtest_discover_tests(tapclient_units_test DISCOVERY_TIMEOUT 60)

# A session that never ends would hang its test: the time limit turns that into a failure.
add_executable(tapclient_session_test tapclient_session_test.cpp tapclient_launcher_test.cpp
  tapclient_pump.cpp)
target_link_libraries(tapclient_session_test PRIVATE tapclient tapclient_test_records process_harness mern_common
  GTest::gtest_main)
target_compile_definitions(tapclient_session_test PRIVATE ${MERN_TEST_DEFINES})
add_dependencies(tapclient_session_test tapline)
gtest_discover_tests(tapclient_session_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)

# The job a session holds: signals, SIGKILL, the program's id, and tapdump under a shell's
# job control. The suite counts the job's processes by making itself their subreaper.
add_executable(tapclient_job_test tapclient_job_test.cpp tapclient_pump.cpp)
target_link_libraries(tapclient_job_test PRIVATE tapclient tapclient_test_records process_harness
  mern_common Threads::Threads GTest::gtest_main)
target_compile_definitions(tapclient_job_test PRIVATE ${MERN_TEST_DEFINES}
  HELPER_CHILD_PATH="$<TARGET_FILE:tapline_test_child>"
  SIGNAL_COUNTER_PATH="$<TARGET_FILE:signal_counter>")
add_dependencies(tapclient_job_test tapline tapdump tapline_test_child signal_counter)
gtest_discover_tests(tapclient_job_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 90)

# The shared library as an editor links it. A sanitizer's runtime is needed on top of libc,
# so that build leaves the check out.
if(NOT MERN_SANITIZE AND NOT MERN_FUZZ)
  add_test(NAME tapclient_exports COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:tapclient>
    -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF} -P ${CMAKE_CURRENT_SOURCE_DIR}/tapclient_exports.cmake)
endif()
