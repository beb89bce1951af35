# Installs into a scratch prefix, checks the tree and each component, runs each installed
# program, checks the man pages, and builds a C99 program on the installed library.
add_test(NAME install_tree
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${CMAKE_BINARY_DIR}
          $<LOWER_CASE:$<CONFIG>>)
math(EXPR install_tree_timeout "300 * ${MERN_TEST_TIME_SCALE}")
set_tests_properties(install_tree PROPERTIES RUN_SERIAL TRUE TIMEOUT ${install_tree_timeout}
  ENVIRONMENT ${MERN_TEST_ENVIRONMENT})

# `make install PREFIX=...` on a scratch build of this tree, and the README's example built
# against what it installed and run under a stream of caught signals. It builds the programs
# once more, so it runs alone, with time for a loaded machine.
add_test(NAME install_prefix
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install/make_install_test.sh ${PROJECT_SOURCE_DIR}
          ${CMAKE_BINARY_DIR})
math(EXPR install_prefix_timeout "1200 * ${MERN_TEST_TIME_SCALE}")
set_tests_properties(install_prefix PROPERTIES RUN_SERIAL TRUE TIMEOUT ${install_prefix_timeout}
  ENVIRONMENT ${MERN_TEST_ENVIRONMENT})
