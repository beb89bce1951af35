# The Debian packages that `make package` builds, one for each install component:
#   programs     mern-tools        the programs and their man pages
#   runtime      libtapclient1     the shared library an editor loads
#   development  libtapclient-dev  what a program built on the library needs
set(mern_packages programs:mern-tools runtime:libtapclient1 development:libtapclient-dev)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_VENDOR "mern tools maintainers")
set(CPACK_PACKAGE_CONTACT "mern tools maintainers <maintainers@users.noreply.c-seed-4b9429b6.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are what the installed programs and library really link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# A program built on this version runs on any later one of the same SONAME.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# The library and tapdump look for the installed tapline under the prefix the tree was
# configured for, so cpack refuses a tree configured for another prefix than the packages'.
set(CPACK_MERN_CONFIGURED_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/packaging/prefix_check.cmake")

# Each package's first description line is its summary; CPack indents the rest below it. An
# empty common summary keeps CPack from putting the project's own above each of them.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME mern-tools)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
"companion programs of the mern editor: key-map generator and port server
bindtab turns a key-map description into the C source of the editor's
binding tables, resolving command names to indexes of the editor's
command array.

tapline runs one child program for the editor and relays the child's
output and exit status as a framed binary record stream on its standard
output. tapdump reads such a stream and prints it as text, or passes the
child's output through live.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtapclient1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SOURCE mern-tools)
# The library starts the tapline that mern-tools installs, so it needs that package, of the
# same version, as its stream's other end.
set(CPACK_COMPONENT_RUNTIME_DEPENDS programs)
# dpkg runs ldconfig once after the library is installed or removed; the post-build script
# drops the ldconfig calls CPack puts in maintainer scripts beside it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/drop_ldconfig_scripts.cmake)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"client library for the mern editor's port server tapline
tapclient is the editor's side of tapline's record stream: it starts
tapline for one child program, feeds the child's standard input, passes
signals on to it and reads the records of its output and exit status
without blocking, so that an editor can drive it from its poll loop. Its
incremental reader checks any such stream, split anywhere.

This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtapclient-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SOURCE mern-tools)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"client library for the mern editor's port server tapline (development)
tapclient is the editor's side of tapline's record stream: it starts
tapline for one child program, feeds the child's standard input, passes
signals on to it and reads the records of its output and exit status
without blocking, so that an editor can drive it from its poll loop.

This package holds the C99 header, the static library, the pkg-config
and CMake package files and the manual page.")

# Every package carries the copyright, the changelog and lintian's overrides. They are
# Debian's files, so a plain install leaves them out and only the package's component
# installs them.
set(mern_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
mern_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${mern_changelog})
set(CPACK_COMPONENTS_ALL)
foreach(entry IN LISTS mern_packages)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 component)
  list(GET entry 1 package)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${mern_changelog}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
