# Writes a C++ file that defines palven::build_info::NAME as the text of
# INPUT, unchanged, for the program to print.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=identifier -P embed_text.cmake
file(READ "${INPUT}" text)
set(delimiter "palven_text")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's end \")${delimiter}\"")
endif()
string(CONCAT content
  "// Generated from ${INPUT} at build time.\n"
  "#include \"app/build_info.h\"\n\n"
  "namespace palven::build_info {\n"
  "extern const char ${NAME}[] = R\"${delimiter}(${text})${delimiter}\";\n"
  "}\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
