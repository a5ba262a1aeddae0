# Writes a C++ file that defines palven::build_info::commit: the commit the
# source tree is at, with ", modified" when tracked files differ from it, or
# "" when the source is not the top of a git tree (a tarball, or a folder
# inside someone else's repository).
#   cmake -DSOURCE_DIR=dir -DOUTPUT=file.cpp [-DGIT=git] -P git_commit.cmake
include("${CMAKE_CURRENT_LIST_DIR}/build_info_file.cmake")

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
write_build_info("${OUTPUT}" "at build time from the state of the git tree"
                 "extern const char commit[] = \"${commit}\";")
