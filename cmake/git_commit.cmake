# Writes a C++ file that defines palven::build_info::commit: the commit the
# source tree is at, with ", modified" when tracked files differ from it, or
# "" when the source is not the top of a git tree (a tarball, or a folder
# inside someone else's repository). The file is rewritten only when that
# changes, so an unchanged tree rebuilds nothing.
#   cmake -DSOURCE_DIR=dir -DOUTPUT=file.cpp [-DGIT=git] -P git_commit.cmake
set(commit "")
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(status EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE head RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(status EQUAL 0)
      set(commit "${head}")
      # Without optional locks: a build never waits for, or blocks, a git
      # command running in the same tree.
      execute_process(COMMAND "${GIT}" --no-optional-locks -C "${SOURCE_DIR}" status --porcelain
                              --untracked-files=no
                      OUTPUT_VARIABLE changes RESULT_VARIABLE status ERROR_QUIET)
      if(NOT status EQUAL 0 OR NOT changes STREQUAL "")
        string(APPEND commit ", modified")
      endif()
    endif()
  endif()
endif()
string(CONCAT content
  "// Generated at build time from the state of the git tree.\n"
  "#include \"app/build_info.h\"\n\n"
  "namespace palven::build_info {\n"
  "extern const char commit[] = \"${commit}\";\n"
  "}\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
