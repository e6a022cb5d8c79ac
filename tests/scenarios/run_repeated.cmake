# Runs rdxhost RUNS times, each pinned to one processor where TASKSET is given (the races a
# hasty host meets show there most), and fails at the first run that does not exit EXIT (0
# unless given):
#   HOST, EMULATOR, ARGS as run_host.cmake takes them; RUNS; TASKSET, or empty.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED EXIT)
  set(EXIT 0)
endif()
string(REPLACE "|" ";" ARGS "${ARGS}")
set(PIN "")
if(TASKSET)
  # The first processor this process may run on.
  execute_process(COMMAND sh -c "'${TASKSET}' -cp $$" OUTPUT_VARIABLE _affinity RESULT_VARIABLE _rc)
  if(_rc EQUAL 0 AND _affinity MATCHES ": *([0-9]+)")
    set(PIN ${TASKSET} -c ${CMAKE_MATCH_1})
  endif()
endif()
foreach(_run RANGE 1 ${RUNS})
  execute_process(COMMAND ${PIN} ${EMULATOR} ${HOST} ${ARGS}
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _status TIMEOUT 120)
  if(NOT "${_status}" STREQUAL "${EXIT}")
    string(LENGTH "${_err}" _length)
    math(EXPR _from "${_length} - 3000")
    if(_from LESS 0)
      set(_from 0)
    endif()
    string(SUBSTRING "${_err}" ${_from} -1 _tail)
    message(FATAL_ERROR "run ${_run} of ${RUNS}: exit status ${_status}\n--- end of stderr ---\n${_tail}")
  endif()
endforeach()
