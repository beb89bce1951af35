# bindtab's suites: its units linked directly, and the built program run end to end. Every
# include is from the project root.
add_executable(bindtab_units_test
  bindtab_command_table_test.cpp
  bindtab_lookup_test.cpp
  bindtab_key_name_test.cpp
  bindtab_translator_test.cpp
  memory_streams.cpp)
target_include_directories(bindtab_units_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bindtab_units_test PRIVATE bindtab_units process_harness GTest::gtest_main)
gtest_discover_tests(bindtab_units_test DISCOVERY_TIMEOUT 60
  PROPERTIES ${MERN_UNIT_TEST_PROPERTIES})

add_executable(bindtab_program_test
  bindtab_program_test.cpp
  bindtab_compile_test.cpp)
target_include_directories(bindtab_program_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bindtab_program_test PRIVATE
  bindtab_units process_harness Threads::Threads GTest::gtest_main)
target_compile_definitions(bindtab_program_test PRIVATE
  ${MERN_TEST_DEFINES} C_COMPILER="${CMAKE_C_COMPILER}")
add_dependencies(bindtab_program_test bindtab)
gtest_discover_tests(bindtab_program_test DISCOVERY_TIMEOUT 60
  PROPERTIES ${MERN_PROGRAM_TEST_PROPERTIES})
