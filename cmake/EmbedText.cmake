# Writes OUTPUT, a C++ header that holds the text of the file INPUT as the
# raw string literal NAME: Python code of ours kept in a .py file of its own,
# run and tested as such, and compiled into each bridge.
#   cmake -DINPUT=file.py -DOUTPUT=file.h -DNAME=kName -P EmbedText.cmake
file(READ "${INPUT}" text)
set(close ")qorv_embedded\"")
string(FIND "${text}" "${close}" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds '${close}', which ends the literal it is embedded in")
endif()
get_filename_component(name "${INPUT}" NAME)
set(header "// Made by the build from ${name}; edit that file.\n#pragma once\n\n")
string(APPEND header "constexpr const char ${NAME}[] = R\"qorv_embedded(${text}${close};\n")
# Written only when it changes, so that an unchanged text compiles nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" before)
  if(before STREQUAL header)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${header}")
