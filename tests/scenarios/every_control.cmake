# Every engine control rdxhost --help lists, run from its help line against the simulated
# engine: each must read, and must change what the module is told or does, compared with
# the same run without it.
#   HOST, EMULATOR  as for run_host.cmake
#   DIR             a folder for the scripts
#   SKIP            controls whose effect this platform does not show (a list joined with "|")
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" SKIP "${SKIP}")

execute_process(COMMAND ${EMULATOR} ${HOST} --help OUTPUT_VARIABLE _help RESULT_VARIABLE _status)
string(REPLACE "\r\n" "\n" _help "${_help}")
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "rdxhost --help exited ${_status}")
endif()

# Each control's line: its help's example, or its name alone when it takes no arguments.
string(REGEX MATCHALL "\n  engine [a-z-]+" _usages "${_help}")
string(REGEX MATCHALL "\\(e\\.g\\. engine [^)\n]*\\)" _examples "${_help}")
set(_lines "")
foreach(_usage ${_usages})
  string(REGEX REPLACE "^\n  engine " "" _name "${_usage}")
  set(_line "engine ${_name}")
  foreach(_example ${_examples})
    string(REGEX REPLACE "^\\(e\\.g\\. (.*)\\)$" "\\1" _example "${_example}")
    if(_example MATCHES "^engine ${_name} ")
      set(_line "${_example}")
    endif()
  endforeach()
  if(NOT _name IN_LIST SKIP)
    list(APPEND _lines "${_line}")
  endif()
endforeach()
list(LENGTH _lines _count)
if(_count LESS 10)
  message(FATAL_ERROR "only ${_count} engine controls found in rdxhost --help:\n${_help}")
endif()

# Requests after the control that show what a control only sets: the commit's and the
# firmware status's answers, the engine's answer to standby, the accessor's steps, a ping.
set(_before "phase register\nphase connect\nwait\ncontroller connectTuifDevice\nwait\ncontroller connectAccessorDevice\nwait\n")
set(_after "wait\ncontroller triggerPlugAndPlayCommit\nwait\ncontroller sendFmvlRequest1\nwait\nprinter sendToStandby\nwait\ncontroller ping 1000\nwait\ncontroller disconnectAccessorDevice\nwait\ncontroller connectAccessorDevice\nwait\nphase disconnect\nphase terminate\n")

# What the run did, steps and result aside, in an order threads cannot change.
function(run_script name text out)
  file(WRITE "${DIR}/${name}.rdx" "${text}")
  execute_process(COMMAND ${EMULATOR} ${HOST} --json --quiet --script ${DIR}/${name}.rdx
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _status TIMEOUT 120)
  if(_status EQUAL 2 OR NOT _status MATCHES "^[0-9]+$")
    message(SEND_ERROR "${name}: rdxhost exited ${_status}: ${_err}")
  endif()
  string(REPLACE "\r\n" "\n" _out "${_out}")
  string(REPLACE ";" "\\;" _out "${_out}")
  string(REPLACE "\n" ";" _events "${_out}")
  list(FILTER _events EXCLUDE REGEX "\"kind\":\"(step|result)\"")
  list(SORT _events)
  set(${out} "${_events}" PARENT_SCOPE)
  set(${out}_text "${_out}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY "${DIR}")
run_script(without "${_before}${_after}" _baseline)
set(_index 0)
foreach(_line ${_lines})
  math(EXPR _index "${_index} + 1")
  run_script(control_${_index} "${_before}${_line}\n${_after}" _events)
  if("${_events}" STREQUAL "${_baseline}")
    message(SEND_ERROR "\"${_line}\" read, but the run went as without it")
  endif()
  string(FIND "${_events_text}" "\"kind\":\"step\",\"line\":8,\"text\":\"${_line}\"" _at)
  if(_at EQUAL -1)
    message(SEND_ERROR "\"${_line}\" is not the step of its line:\n${_events_text}")
  endif()
endforeach()
message(STATUS "${_count} engine controls, each changed the run")
