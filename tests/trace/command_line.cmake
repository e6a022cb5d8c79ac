# rdx-trace's options, its exit statuses and a lost output. TRACE is the executable,
# EMULATOR runs it where it cannot run itself, WORK a folder for its files.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK})
set(_line "2027-01-01T00:00:00.000Z (RDX Accessor) [2] RDX_TARVO2 a.cpp:1 zell::dvcprx::rdx_tarvo::Accessor::openPorts: Accessor::openPorts\n")
file(WRITE ${WORK}/one.log "${_line}")
set(_failed "")

# expect(<exit> <stdout regex> <stderr regex> args...)
function(expect exit out err)
  execute_process(COMMAND ${EMULATOR} ${TRACE} ${ARGN} OUTPUT_VARIABLE _out ERROR_VARIABLE _err
                  RESULT_VARIABLE _status TIMEOUT 60)
  string(REPLACE "\r\n" "\n" _out "${_out}")
  string(REPLACE "\r\n" "\n" _err "${_err}")
  if(NOT _status STREQUAL "${exit}" OR NOT _out MATCHES "${out}" OR NOT _err MATCHES "${err}")
    set(_failed "${_failed}rdx-trace ${ARGN}: exit ${_status} (want ${exit})\n--- stdout\n${_out}--- stderr\n${_err}\n"
        PARENT_SCOPE)
  endif()
endfunction()

set(_try "^rdx-trace: [^\n]+\nTry 'rdx-trace --help'\\.\n$")
expect(0 "^rdx-trace [0-9]+\\.[0-9]+\\.[0-9]+ \\(commit [^)]*\\)\n$" "^$" --version)
expect(0 "^Usage: rdx-trace " "^$" --help)
expect(2 "^$" "${_try}" --version ${WORK}/one.log)
expect(2 "^$" "${_try}" ${WORK}/one.log --help)
expect(2 "^$" "${_try}" --frobnicate)
expect(2 "^$" "${_try}" --json --summary)
expect(2 "^$" "${_try}" --summary --diagram ${WORK}/x.html)
expect(2 "^$" "${_try}" --diagram)
expect(1 "attempt 1" "cannot read .*no-such-file" ${WORK}/no-such-file ${WORK}/one.log)
expect(0 "^{\"file\":\"[^\"]*one.log\",\"error\":null,\"runs\":1,\"attempts\":1," "^$" --summary ${WORK}/one.log)
# One row for each file named, readable or not, and why not.
string(ASCII 31 139 _gzip)
file(WRITE ${WORK}/garbage.log "${_gzip} binary\nnot a trace\n")
set(_null_row "\"runs\":null,\"attempts\":null,")
expect(1 "^{[^\n]*one.log\",\"error\":null,[^\n]*\n{\"file\":\"[^\"]*no-such-file\",\"error\":\"[^\"]+\",${_null_row}[^\n]*\n{\"file\":\"[^\"]*\",\"error\":\"is a directory\",${_null_row}[^\n]*\n{[^\n]*garbage.log\",\"error\":\"not a trace[^\n]*\"traceLevel\":null,\"lines\":2,\"unplaced\":2,"
       "cannot read .*no-such-file.*cannot read .*is a directory.*not a trace"
       --summary ${WORK}/one.log ${WORK}/no-such-file ${WORK} ${WORK}/garbage.log)
# Three controllers on one command line: each rebuilt apart, its file first in every
# object; a controller's rotated files joined when asked, in the order given.
function(accessor_line out ms level function text)
  string(REPLACE "." "" _ms "${ms}")
  set(${out} "${${out}}2027-01-01T00:00:${ms}Z (RDX Accessor) [${level}] RDX_TARVO2 a.cpp:1 zell::dvcprx::rdx_tarvo::Accessor::${function}: ${text}\n" PARENT_SCOPE)
endfunction()
set(_first "")
accessor_line(_first 00.000 1 connectDevice "Accessor::connectDevice")
accessor_line(_first 00.001 2 openPorts "Accessor::openPorts")
accessor_line(_first 00.002 2 initAdminPort "Accessor::initAdminPort")
accessor_line(_first 00.005 1 initAdminReply "Accessor::initAdminPort FAIL")
accessor_line(_first 00.010 2 scheduleRetry "Accessor: scheduleRetry() Retrying in 10000ms (mInner->mConnectionRetryCount 12).")
set(_second "")
accessor_line(_second 10.010 2 openPorts "Accessor::openPorts")
accessor_line(_second 10.020 1 setEventNotificationsReply "CONNECTED")
accessor_line(_second 10.030 2 connectSequenceComplete "connectSequenceComplete")
file(WRITE ${WORK}/rotated.1.log "${_first}")
file(WRITE ${WORK}/rotated.2.log "${_second}")
file(WRITE ${WORK}/other.log "${_first}${_second}")
set(_row "{\"file\":\"[^\"]*")
expect(0 "^${_row}rotated.1.log\",\"error\":null,\"runs\":1,\"attempts\":1,\"connected\":0,\"retries\":1,[^\n]*\"endState\":\"retrying\"[^\n]*\n${_row}rotated.2.log\",\"error\":null,\"runs\":1,\"attempts\":1,\"connected\":1,\"retries\":0,[^\n]*\n${_row}other.log\",\"error\":null,\"runs\":1,\"attempts\":2,\"connected\":1,\"retries\":1,[^\n]*\"longestOutageMs\":10030,[^\n]*\n$"
       "^$" --summary ${WORK}/rotated.1.log ${WORK}/rotated.2.log ${WORK}/other.log)
expect(0 "^${_row}rotated.1.log \\+ [^\"]*rotated.2.log\",\"error\":null,\"runs\":1,\"attempts\":2,\"connected\":1,\"retries\":1,[^\n]*\"longestOutageMs\":10030,[^\n]*\"endState\":\"connected\""
       "^$" --summary --join ${WORK}/rotated.1.log ${WORK}/rotated.2.log)
expect(0 "^${_row}rotated.1.log\",\"kind\":\"connectRequested\",\"line\":1,[^\n]*\n(${_row}rotated.1.log\",[^\n]*\n)+${_row}rotated.2.log\",\"kind\":\"attempt\",\"line\":1,\"run\":1,[^\n]*\"attempt\":1,\"retry\":false"
       "^$" --json ${WORK}/rotated.1.log ${WORK}/rotated.2.log)
expect(0 "rotated.2.log:1 attempt 2 \\(retry, waited 10000 ms\\)" "^$" --join ${WORK}/rotated.1.log ${WORK}/rotated.2.log)
# "--" ends the options: a file may begin with "-".
file(WRITE ${WORK}/-x.log "${_line}")
expect(0 "\"attempts\":1," "^$" --summary -- ${WORK}/-x.log)
# The page is written where asked; a folder that does not exist is a lost output.
expect(0 "attempt 1" "^$" --diagram ${WORK}/one.html ${WORK}/one.log)
if(NOT EXISTS ${WORK}/one.html)
  string(APPEND _failed "--diagram wrote no page\n")
endif()
expect(2 "" "cannot write .*no/such/folder" --diagram ${WORK}/no/such/folder/x.html ${WORK}/one.log)
if(NOT WIN32_HOST AND EXISTS /dev/full)
  # A full disk and a closed pipe: the message and status 2, as every tool.
  foreach(_args "${WORK}/one.log" "--version" "--help" "--summary;${WORK}/one.log")
    execute_process(COMMAND ${TRACE} ${_args} OUTPUT_FILE /dev/full ERROR_VARIABLE _err RESULT_VARIABLE _status)
    if(NOT _status EQUAL 2 OR NOT _err MATCHES "cannot write the output")
      string(APPEND _failed "rdx-trace ${_args} to a full device: exit ${_status}, stderr ${_err}\n")
    endif()
  endforeach()
  string(REPEAT "${_line}" 20000 _many)
  file(WRITE ${WORK}/many.log "${_many}")
  execute_process(COMMAND bash -c "set -o pipefail; \"$0\" \"$1\" 2>\"$2\" | head -c 1 >/dev/null"
                          ${TRACE} ${WORK}/many.log ${WORK}/pipe.err RESULT_VARIABLE _status)
  file(READ ${WORK}/pipe.err _err)
  if(NOT _status EQUAL 2 OR NOT _err MATCHES "cannot write the output")
    string(APPEND _failed "rdx-trace into a closed pipe: exit ${_status}, stderr ${_err}\n")
  endif()
endif()
if(_failed)
  message(FATAL_ERROR "${_failed}")
endif()
