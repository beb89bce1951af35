# Read by cpack before it packages: the packages install under CPACK_PACKAGING_INSTALL_PREFIX,
# and the installed tapline's path built into the library and tapdump must be the same one.
if(NOT CPACK_MERN_CONFIGURED_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR "this tree is configured for ${CPACK_MERN_CONFIGURED_PREFIX}, the packages "
    "install under ${CPACK_PACKAGING_INSTALL_PREFIX}: run `make package`, which configures "
    "build-package for it")
endif()
