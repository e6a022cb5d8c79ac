# Text files built into a target as character arrays, so that a page's script and style
# or a tool's help are files of their own (read, linted and diffed as such) and still one
# binary. Included, it defines
#   rdx_embed_text(<target> <source name> <header> <namespace> <variable>=<file>...)
# (files relative to the calling folder, the header declaring each variable as a
# std::string_view); run with -P, it writes the source. The source names the files by name
# alone and changes only when they do.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  function(rdx_embed_text target name header namespace)
    set(_files "")
    set(_depends "")
    foreach(_entry ${ARGN})
      string(REGEX REPLACE "^[^=]*=" "${CMAKE_CURRENT_SOURCE_DIR}/" _file "${_entry}")
      string(REGEX REPLACE "=.*" "=${_file}" _entry "${_entry}")
      list(APPEND _files "${_entry}")
      list(APPEND _depends ${_file})
    endforeach()
    set(_source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
    add_custom_command(
      OUTPUT ${_source}
      COMMAND ${CMAKE_COMMAND} -DOUT=${_source} -DHEADER=${header} -DNAMESPACE=${namespace} "-DFILES=${_files}"
              -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      DEPENDS ${_depends} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      COMMENT "Built-in text ${name}" VERBATIM)
    target_sources(${target} PRIVATE ${_source})
  endfunction()
  return()
endif()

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
