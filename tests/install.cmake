# Installs into a scratch prefix, checks the tree and each component, runs each installed
# program, checks the man pages, and builds a C99 program on the installed library.
add_test(NAME install_tree
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${CMAKE_BINARY_DIR}
          $<LOWER_CASE:$<CONFIG>>)
set_tests_properties(install_tree PROPERTIES RUN_SERIAL TRUE)
