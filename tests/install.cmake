# Installs into a scratch prefix, runs each installed program once, and checks the man pages.
add_test(NAME install_tree
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install_tree PROPERTIES RUN_SERIAL TRUE)
