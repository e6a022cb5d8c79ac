# Run at build time: writes a C++ source that holds text files as character arrays, so that
# a page's script and style are files of their own (read, linted and diffed as such) and
# still built into the tool. The output names the files by name alone and changes only
# when they do.
#   -DOUT=<source> -DHEADER=<include> -DNAMESPACE=<ns> -DFILES=<variable>=<file>;...
set(_text "// Written at build time by cmake/embed_text.cmake; not to be edited.\n")
string(APPEND _text "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\nnamespace {\n")
set(_views "")
foreach(_entry ${FILES})
  string(REGEX MATCH "^([A-Za-z_][A-Za-z0-9_]*)=(.+)$" _match "${_entry}")
  if(NOT _match)
    message(FATAL_ERROR "embed_text.cmake: ${_entry} is not <variable>=<file>")
  endif()
  set(_variable ${CMAKE_MATCH_1})
  set(_file ${CMAKE_MATCH_2})
  get_filename_component(_name ${_file} NAME)
  file(READ ${_file} _hex HEX)
  if(_hex STREQUAL "")
    message(FATAL_ERROR "embed_text.cmake: ${_file} is empty")
  endif()
  # Sixteen bytes a line, as hex escapes: any byte stands as it is.
  string(REPEAT "[0-9a-f][0-9a-f]" 16 _line)
  string(REGEX REPLACE "(${_line})" "\\1\"\n    \"" _hex "${_hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" _bytes "${_hex}")
  string(REGEX REPLACE "\"\n    \"$" "" _bytes "${_bytes}")
  string(APPEND _text "// ${_name}\nconstexpr char ${_variable}Bytes[] =\n    \"${_bytes}\";\n")
  string(APPEND _views "const std::string_view ${_variable}(${_variable}Bytes, sizeof ${_variable}Bytes - 1);\n")
endforeach()
string(APPEND _text "} // namespace\n\n${_views}\n} // namespace ${NAMESPACE}\n")
file(WRITE ${OUT}.tmp "${_text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
