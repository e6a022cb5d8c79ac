# The module takes the credential functions from the platform: a copy of its own would
# not share the platform's time-zone lock, and would leave its own behind on unload.
execute_process(COMMAND nm -DC --undefined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(FIND "${out}" "zell::dvcprx::rdx_tarvo::buildCredentialToken(" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "${LIB} does not import buildCredentialToken from the platform")
endif()
