# Whether the static library's one-object step can be made with this toolchain: two objects
# compiled with the build's flags, one with an inline function in a COMDAT group, linked into
# one with `flags` and their internal names made local. A toolchain that cannot is refused
# here, rather than leave the editor's link a name of ours to clash with.
function(tapclient_probe_static_step flags)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/static_step_probe)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/one.cpp "inline int twice(int x) { return 2 * x; }\n"
    "int (*volatile kept)(int) = twice;\n"
    "extern \"C\" int tap_probe(int x) { return twice(x); }\n")
  file(WRITE ${dir}/two.cpp "inline int twice(int x) { return 2 * x; }\n"
    "extern \"C\" int tap_probe_too(int x) { return twice(x) + 1; }\n")
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  separate_arguments(compile UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}}")
  if(CMAKE_INTERPROCEDURAL_OPTIMIZATION)
    list(APPEND compile ${CMAKE_CXX_COMPILE_OPTIONS_IPO})
  endif()
  foreach(source one two)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${compile} -fPIC -fvisibility=hidden
      -fvisibility-inlines-hidden -c ${source}.cpp -o ${source}.o
      WORKING_DIRECTORY ${dir} RESULT_VARIABLE failed ERROR_VARIABLE why)
    if(failed)
      message(FATAL_ERROR "Cannot compile the static library's probe: ${why}")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -o joined.o one.o two.o
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(NOT failed)
    execute_process(COMMAND ${CMAKE_OBJCOPY} --wildcard --keep-global-symbol=tap_* joined.o
      WORKING_DIRECTORY ${dir} RESULT_VARIABLE failed ERROR_VARIABLE why)
  endif()
  if(NOT failed)
    execute_process(COMMAND ${CMAKE_NM} -g --defined-only joined.o
      WORKING_DIRECTORY ${dir} RESULT_VARIABLE failed OUTPUT_VARIABLE names ERROR_VARIABLE why)
    string(REGEX MATCHALL " [A-Za-z] [^\n]+" defined "${names}")
    list(FILTER defined EXCLUDE REGEX " tap_")
    if(defined)
      set(failed 1)
      set(why "names left global: ${defined}")
    endif()
  endif()
  if(failed)
    message(FATAL_ERROR "This toolchain cannot make the static library's one object, whose "
      "internal names must be local (it needs the BFD linker, ld.bfd, with "
      "--force-group-allocation, and with LTO the compiler's linker plugin): ${why}")
  endif()
endfunction()
