# Each program and the shared library load libc alone, the library under its SONAME. A
# sanitizer's runtime is needed on top of libc, so those builds leave the check out.
if(NOT MERN_SANITIZE AND NOT MERN_FUZZ)
  foreach(binary bindtab tapline tapdump tapclient)
    add_test(NAME libc_alone_${binary} COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${binary}>
      -DREADELF=${CMAKE_READELF} $<$<STREQUAL:${binary},tapclient>:-DSONAME=libtapclient.so.1>
      -P ${CMAKE_CURRENT_SOURCE_DIR}/libc_alone.cmake)
    set_tests_properties(libc_alone_${binary} PROPERTIES TIMEOUT ${MERN_UNIT_TIMEOUT})
  endforeach()
endif()
