# write_build_info(OUTPUT FROM DEFINITION): writes OUTPUT, a C++ file that
# holds one definition of palven::build_info (declared in app/build_info.h)
# and says what it was generated from. The file is rewritten only when its
# text changes, so an unchanged input rebuilds nothing.
function(write_build_info output from definition)
  string(CONCAT content
    "// Generated ${from}.\n"
    "#include \"app/build_info.h\"\n\n"
    "namespace palven::build_info {\n"
    "${definition}\n"
    "}\n")
  set(old "")
  if(EXISTS "${output}")
    file(READ "${output}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${output}" "${content}")
  endif()
endfunction()
