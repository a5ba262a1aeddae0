# What the palven binary knows of its build (app/build_info.h): the terminfo
# source it prints, and the git commit it was built from, looked at on every
# build so a new commit reaches --version without configuring again.
set(palven_generated ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${palven_generated})

add_custom_command(
  OUTPUT ${palven_generated}/terminfo_source.cpp
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/terminfo/palven.ti
          -DOUTPUT=${palven_generated}/terminfo_source.cpp -DNAME=terminfo_source
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/terminfo/palven.ti ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
          ${CMAKE_SOURCE_DIR}/cmake/build_info_file.cmake
  COMMENT "Embedding the terminfo source")

find_package(Git QUIET)
add_custom_target(palven_commit
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${palven_generated}/commit.cpp
          -DGIT=${GIT_EXECUTABLE} -P ${CMAKE_SOURCE_DIR}/cmake/git_commit.cmake
  BYPRODUCTS ${palven_generated}/commit.cpp
  COMMENT "Looking up the git commit")

target_sources(palven PRIVATE ${palven_generated}/terminfo_source.cpp ${palven_generated}/commit.cpp)
add_dependencies(palven palven_commit)
