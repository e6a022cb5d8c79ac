# Runs rdxhost on the minimal variant's module library; fails on any text expected and
# missing or forbidden and present. One call a text: unbalanced brackets would keep a
# CMake list from splitting.
execute_process(COMMAND ${EMULATOR} ${HOST} --json --module ${MODULE} --script ${SCRIPT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "rdxhost exited with ${rc}\n${out}\n${err}")
endif()
function(expect text)
  string(FIND "${out}" "${text}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "missing from the transcript: ${text}\n${out}\n${err}")
  endif()
endfunction()
function(forbid text)
  string(FIND "${out}" "${text}" _at)
  if(NOT _at EQUAL -1)
    message(FATAL_ERROR "in the transcript, and must not be: ${text}\n${out}")
  endif()
endfunction()

expect([=["call":"confirmRegisterModule"]=])
expect([=["call":"confirmConnectModule"]=])
expect([=["call":"confirmDisconnectModule"]=])
expect([=["call":"confirmTerminateModule"]=])
expect([=["kind":"result","exit":0]=])
# The variant's own device id, board and factory (no reboot flag in low power).
expect([=["accessor.attachDevice","args":[91,]=])
forbid([=["accessor.attachDevice","args":[58,]=])
forbid([=[DDIPrinterReadyClient]=])
expect([=["tuif.send","args":[256,769,8,"0200000000000000"]]=])
forbid([=["kind":"fatal"]=])
