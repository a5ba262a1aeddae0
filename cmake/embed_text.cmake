# Writes a C++ file that defines palven::build_info::NAME as the text of
# INPUT, unchanged, for the program to print.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=identifier -P embed_text.cmake
include("${CMAKE_CURRENT_LIST_DIR}/build_info_file.cmake")

file(READ "${INPUT}" text)
set(delimiter "palven_text")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's end \")${delimiter}\"")
endif()
write_build_info("${OUTPUT}" "from ${INPUT} at build time"
                 "extern const char ${NAME}[] = R\"${delimiter}(${text})${delimiter}\";")
