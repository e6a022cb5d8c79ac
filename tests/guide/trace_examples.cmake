# The indented trace lines of the host guide's section 8, as a reader would copy them.
#   TRACE, EMULATOR  rdx-trace and how to run it
#   GUIDE            docs/host-guide.md
#   SOURCES          the source tree the line numbers refer to
#   WORK             a folder for the lines read
cmake_minimum_required(VERSION 3.25)

file(READ "${GUIDE}" _guide)
string(FIND "${_guide}" "## 8. " _from)
string(FIND "${_guide}" "## 9. " _to)
if(_from EQUAL -1 OR _to EQUAL -1)
  message(FATAL_ERROR "the guide has no sections 8 and 9")
endif()
math(EXPR _length "${_to} - ${_from}")
string(SUBSTRING "${_guide}" ${_from} ${_length} _section)
string(REGEX MATCHALL "\n    [0-9][0-9][0-9][0-9]-[^\n]*" _examples "${_section}")
# Every example line is in the layout the module writes, time and thread first.
string(REGEX MATCHALL "\n    [^\n]*RDX_TARVO2[^\n]*" _all "${_section}")
list(LENGTH _all _shown)
list(LENGTH _examples _count)
if(NOT _shown EQUAL _count)
  message(SEND_ERROR "of ${_shown} trace lines in section 8 only ${_count} start with the time")
endif()
if(_count LESS 2)
  message(FATAL_ERROR "section 8 shows ${_count} trace lines")
endif()

set(_lines "")
foreach(_example ${_examples})
  string(REGEX REPLACE "^\n    " "" _line "${_example}")
  string(APPEND _lines "${_line}\n")
  # The file and line it names write a trace line or a fatal report there.
  if(NOT _line MATCHES "\\] RDX_TARVO2 ([^ :]+):([0-9]+) ")
    message(SEND_ERROR "no file and line in: ${_line}")
    continue()
  endif()
  set(_file "${CMAKE_MATCH_1}")
  set(_number "${CMAKE_MATCH_2}")
  if(NOT EXISTS "${SOURCES}/${_file}")
    message(SEND_ERROR "${_file} is not a source file")
    continue()
  endif()
  file(STRINGS "${SOURCES}/${_file}" _source)
  math(EXPR _at "${_number} - 1")
  list(LENGTH _source _size)
  if(_at GREATER_EQUAL _size)
    message(SEND_ERROR "${_file} has no line ${_number}")
    continue()
  endif()
  list(GET _source ${_at} _code)
  if(NOT _code MATCHES "RDX_(TRACE|FATAL)")
    message(SEND_ERROR "${_file}:${_number} writes no trace line: ${_code}")
  endif()
endforeach()

file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/examples.txt" "${_lines}")
execute_process(COMMAND ${EMULATOR} ${TRACE} --json ${WORK}/examples.txt OUTPUT_VARIABLE _out
                RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "rdx-trace exited ${_status}")
endif()
if(NOT _out MATCHES "\"lines\":${_count},"
   OR NOT _out MATCHES "\"unplaced\":0,"
   OR NOT _out MATCHES "\"unstamped\":0")
  message(FATAL_ERROR "rdx-trace did not read the ${_count} lines as the module writes them:\n${_out}")
endif()
message(STATUS "${_count} trace lines of the guide read by rdx-trace")
