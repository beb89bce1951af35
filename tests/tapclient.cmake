# tapclient's suites, through the C interface: the readers on the static library, sessions on
# the shared one, whose exported names they all need, and the built tapline.
add_library(tapclient_test_records STATIC tapclient_records.cpp)
target_include_directories(tapclient_test_records PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tapclient_test_records PUBLIC mern_protocol GTest::gtest)

add_executable(tapclient_units_test tapclient_reader_test.cpp tapclient_lines_test.cpp
  tapclient_messages_test.cpp)
target_link_libraries(tapclient_units_test PRIVATE tapclient_static tapclient_test_records
  GTest::gtest_main)
gtest_discover_tests(tapclient_units_test DISCOVERY_TIMEOUT 60
  PROPERTIES ${MERN_UNIT_TEST_PROPERTIES})

# The library's internal units, linked from its own objects: the search for tapline's child,
# and the line a through_shell wrapper hands on, run by the shells of this machine with a helper
# that writes back the words it was given.
add_executable(print_words helpers/print_words.c)
set_target_properties(print_words PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)
add_executable(tapclient_internals_test tapclient_proc_child_test.cpp tapclient_shell_words_test.cpp)
target_link_libraries(tapclient_internals_test PRIVATE tapclient_objects mern_common
  process_harness Threads::Threads GTest::gtest_main)
target_compile_definitions(tapclient_internals_test PRIVATE ${MERN_TEST_DEFINES}
  PRINT_WORDS_PATH="$<TARGET_FILE:print_words>")
add_dependencies(tapclient_internals_test print_words)
gtest_discover_tests(tapclient_internals_test DISCOVERY_TIMEOUT 60
  PROPERTIES ${MERN_UNIT_TEST_PROPERTIES})

# A session that never ends would hang its test: the time limit turns that into a failure.
add_executable(tapclient_session_test tapclient_session_test.cpp tapclient_launcher_test.cpp
  tapclient_pump_test.cpp tapclient_readers_session_test.cpp tapclient_job_streams_test.cpp
  tapclient_servers_test.cpp tapclient_job_report_test.cpp tapclient_pump.cpp)
target_link_libraries(tapclient_session_test PRIVATE tapclient tapclient_test_records process_harness mern_common
  GTest::gtest_main)
target_compile_definitions(tapclient_session_test PRIVATE ${MERN_TEST_DEFINES})
add_dependencies(tapclient_session_test tapline)
gtest_discover_tests(tapclient_session_test DISCOVERY_TIMEOUT 60
  PROPERTIES ${MERN_PROGRAM_TEST_PROPERTIES})

# The names an editor's link meets: the shared library exports tap_* names alone, and the
# static one defines no other global name. The archive checked is the one the suites link, in
# every build, a Debug one's out-of-line inline functions included.
add_test(NAME tapclient_exports COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:tapclient>
  -DNM=${CMAKE_NM} -DDYNAMIC=ON -DALLOWED=^tap_ -P ${CMAKE_CURRENT_SOURCE_DIR}/library_names.cmake)
add_test(NAME tapclient_static_names COMMAND ${CMAKE_COMMAND}
  -DLIBRARY=$<TARGET_FILE:tapclient_static> -DNM=${CMAKE_NM}
  -DALLOWED=^tap_ -P ${CMAKE_CURRENT_SOURCE_DIR}/library_names.cmake)
set_tests_properties(tapclient_exports tapclient_static_names PROPERTIES
  TIMEOUT ${MERN_UNIT_TIMEOUT})

# An editor whose own names are some that the library uses inside, linked with the static
# library and nothing of common/ beside it.
add_executable(tapclient_static_link_test tapclient_static_link_test.cpp)
target_link_libraries(tapclient_static_link_test PRIVATE tapclient_static tapclient_test_records
  GTest::gtest_main)
gtest_discover_tests(tapclient_static_link_test DISCOVERY_TIMEOUT 60
  PROPERTIES ${MERN_UNIT_TEST_PROPERTIES})

# The job a session holds: signals, SIGKILL, the program's id, and tapdump under a shell's
# job control. The suite counts the job's processes by making itself their subreaper.
add_executable(tapclient_job_test tapclient_job_test.cpp tapclient_pump.cpp)
target_link_libraries(tapclient_job_test PRIVATE tapclient tapclient_test_records process_harness
  mern_common Threads::Threads GTest::gtest_main)
target_compile_definitions(tapclient_job_test PRIVATE ${MERN_TEST_DEFINES}
  HELPER_CHILD_PATH="$<TARGET_FILE:tapline_test_child>"
  SIGNAL_COUNTER_PATH="$<TARGET_FILE:signal_counter>")
add_dependencies(tapclient_job_test tapline tapdump tapline_test_child signal_counter)
gtest_discover_tests(tapclient_job_test DISCOVERY_TIMEOUT 60 PROPERTIES ${MERN_PROGRAM_TEST_PROPERTIES})


# Sessions on real pseudo-terminals, bash and python3 among the programs when they are there.
add_executable(tapclient_terminal_test tapclient_terminal_test.cpp tapclient_pump.cpp)
target_link_libraries(tapclient_terminal_test PRIVATE tapclient tapclient_test_records
  process_harness mern_common GTest::gtest_main)
target_compile_definitions(tapclient_terminal_test PRIVATE ${MERN_TEST_DEFINES}
  HELPER_CHILD_PATH="$<TARGET_FILE:tapline_test_child>")
add_dependencies(tapclient_terminal_test tapline tapline_test_child)
gtest_discover_tests(tapclient_terminal_test DISCOVERY_TIMEOUT 60
  PROPERTIES ${MERN_PROGRAM_TEST_PROPERTIES})

# An editor's plugin that links the static library, loaded, used on a thread and unloaded.
add_library(tapclient_test_plugin MODULE helpers/tapclient_plugin.c)
target_link_libraries(tapclient_test_plugin PRIVATE tapclient_static)
set_target_properties(tapclient_test_plugin PROPERTIES C_VISIBILITY_PRESET hidden PREFIX "")
add_executable(tapclient_plugin_test tapclient_plugin_test.cpp)
target_link_libraries(tapclient_plugin_test PRIVATE process_harness mern_common Threads::Threads
  GTest::gtest_main)
target_compile_definitions(tapclient_plugin_test PRIVATE ${MERN_TEST_DEFINES}
  PLUGIN_PATH="$<TARGET_FILE:tapclient_test_plugin>")
add_dependencies(tapclient_plugin_test tapclient_test_plugin tapline)
gtest_discover_tests(tapclient_plugin_test DISCOVERY_TIMEOUT 60
  PROPERTIES ${MERN_PROGRAM_TEST_PROPERTIES})

# What a job pane needs of a session: the input queue, the stop, the terminal kept after an
# end of input, the launcher's variables and the end of a program's leftovers.
add_executable(tapclient_pane_test tapclient_queue_test.cpp tapclient_stop_test.cpp
  tapclient_keep_terminal_test.cpp tapclient_variable_test.cpp tapclient_pump.cpp)
target_link_libraries(tapclient_pane_test PRIVATE tapclient tapclient_test_records
  process_harness mern_common GTest::gtest_main)
target_compile_definitions(tapclient_pane_test PRIVATE ${MERN_TEST_DEFINES})
add_dependencies(tapclient_pane_test tapline)
gtest_discover_tests(tapclient_pane_test DISCOVERY_TIMEOUT 60
  PROPERTIES ${MERN_PROGRAM_TEST_PROPERTIES})
