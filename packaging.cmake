# The Debian package that `make package` builds.
set(CPACK_PACKAGE_NAME "mern-tools")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "mern tools maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "companion programs of the mern editor: key-map generator and port server")
# CPack puts the summary on the Description line and indents these lines below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"bindtab turns a key-map description into the C source of the editor's
binding tables, resolving command names to indexes of the editor's
command array.

tapline runs one child program for the editor and relays the child's
output and exit status as a framed binary record stream on its standard
output. tapdump reads such a stream and prints it as text, or passes the
child's output through live.")
set(CPACK_PACKAGE_CONTACT "mern tools maintainers <maintainers@users.noreply.c-seed-4b9429b6.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are what the installed programs really link (libc, libstdc++, libgcc).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
