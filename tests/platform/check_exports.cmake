# The platform exports the declarations of its public headers and nothing of its own
# insides: a table of names that must and must not leave the library.
execute_process(COMMAND nm -DC --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
# public header: name
set(_exported
    "platform/platform.h: zell::platform::resetPlatform()"
    "platform/sim/engine.h: zell::platform::sim::Engine::instance()"
    "proglibs/interfaces/vel2.h: typeinfo for zell::iface::vel2::Module"
    "proglibs/interfaces/logging.h: dus_trc_log"
    # The module takes the credential functions from here, sharing their time-zone lock.
    "credential/credential.h: zell::dvcprx::rdx_tarvo::buildCredentialToken(")
# inside only: name
set(_hidden
    "platform/core/internal.h: zell::platform::detail::processExiting()"
    "platform/core/internal.h: zell::platform::detail::resetJournal()")
foreach(_row ${_exported})
  string(REGEX REPLACE "^[^:]*: " "" _name "${_row}")
  string(FIND "${out}" " ${_name}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "not exported, and must be: ${_row}")
  endif()
endforeach()
foreach(_row ${_hidden})
  string(REGEX REPLACE "^[^:]*: " "" _name "${_row}")
  string(FIND "${out}" " ${_name}\n" _at)
  if(NOT _at EQUAL -1)
    message(FATAL_ERROR "exported, and must not be: ${_row}")
  endif()
endforeach()
