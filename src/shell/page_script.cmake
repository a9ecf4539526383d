# The page script, embedded as bytes: target dulvo_page_script provides dulvo::shell::page_script().
# Included from src/shell/CMakeLists.txt; the same file run with `cmake -P` writes the byte table.

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DINPUT=<js> -DOUTPUT=<header> -P page_script.cmake
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR byte_count "${hex_length} / 2")
  # Bytes, not a string literal: the text stays byte-exact whatever the compiler's charsets.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x[0-9a-f][0-9a-f]," 24 row)
  string(REGEX REPLACE "(${row})" "\\1\n" bytes "${bytes}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from page_script.js at build time; do not edit.\n"
    "#pragma once\n\n"
    "inline constexpr unsigned char kPageScriptBytes[${byte_count}] = {\n${bytes}\n};\n")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

set(DULVO_PAGE_SCRIPT_JS ${CMAKE_CURRENT_LIST_DIR}/page_script.js)
set(dulvo_page_script_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/page_script)
add_custom_command(
  OUTPUT ${dulvo_page_script_dir}/page_script_bytes.h
  COMMAND ${CMAKE_COMMAND} -DINPUT=${DULVO_PAGE_SCRIPT_JS}
          -DOUTPUT=${dulvo_page_script_dir}/page_script_bytes.h -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${DULVO_PAGE_SCRIPT_JS} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the page script"
  VERBATIM)

add_library(dulvo_page_script STATIC
  ${CMAKE_CURRENT_LIST_DIR}/page_script.cpp
  ${dulvo_page_script_dir}/page_script_bytes.h)
target_include_directories(dulvo_page_script PRIVATE ${dulvo_page_script_dir})
target_link_libraries(dulvo_page_script PUBLIC dulvo_common PRIVATE dulvo_warnings)
