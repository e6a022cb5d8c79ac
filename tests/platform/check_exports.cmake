cmake_minimum_required(VERSION 3.25)
# The platform exports the declarations of its public headers and nothing of its own
# insides: a table of names that must and must not leave the library.
#   -DLIB=<libzell_platform.so>                                  Linux: its dynamic symbols (nm)
#   -DLIB=<zell_platform.dll> -DOBJDUMP=<objdump> -DCXXFILT=<c++filt>  Windows: its export table
if(DEFINED OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p ${LIB} OUTPUT_VARIABLE _dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIB}")
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/../windows/pe_exports.cmake)
  rdx_pe_export_names("${_dump}" _mangled)
  if(NOT _mangled)
    message(FATAL_ERROR "${LIB} has no export table")
  endif()
  # Demangled, one a line.
  get_filename_component(_names ${LIB} NAME)
  set(_names ${CMAKE_CURRENT_BINARY_DIR}/${_names}.exports)
  list(JOIN _mangled "\n" _mangled)
  file(WRITE ${_names} "${_mangled}\n")
  # Export names carry no leading underscore of their own to strip.
  execute_process(COMMAND ${CXXFILT} --no-strip-underscore INPUT_FILE ${_names} OUTPUT_VARIABLE _demangled RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CXXFILT} failed")
  endif()
  # One " name" a line, as nm would show them.
  string(REGEX REPLACE "([^\n]+)" " \\1" out "${_demangled}")
else()
  execute_process(COMMAND nm -DC --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIB}")
  endif()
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
    "platform/core/internal.h: zell::platform::detail::resetJournal()"
    # The token's cipher, linked into the platform for the token functions alone.
    "credential/credential.h: zell::dvcprx::rdx_tarvo::crypto::Rc2::encryptBlock(unsigned char const*, unsigned char*) const")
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

if(DEFINED OBJDUMP)
  # A DLL exports only what is marked, so every name must be of the public headers'
  # namespaces: no instance of the standard library, nothing of an anonymous namespace.
  set(_public_name
      "^((typeinfo|typeinfo name|vtable) for )?zell::(iface|lang|log|platform|proglibs::timeservice)::"
      "^zell::dvcprx::rdx_tarvo::(IConnector::|deriveTokenKey|buildCredentialToken)" "^(trace_enabled|dus_[a-z_]+)$")
  string(REPLACE "\n" ";" _all "${_demangled}")
  list(FILTER _all EXCLUDE REGEX "^$")
  set(_stray "")
  foreach(_name IN LISTS _all)
    set(_public OFF)
    foreach(_pattern IN LISTS _public_name)
      if(_name MATCHES "${_pattern}")
        set(_public ON)
      endif()
    endforeach()
    if(NOT _public OR _name MATCHES "anonymous namespace" OR _name MATCHES "^zell::platform::detail::")
      list(APPEND _stray "${_name}")
    endif()
  endforeach()
  if(_stray)
    list(JOIN _stray "\n  " _text)
    message(FATAL_ERROR "exported, and not of the public headers:\n  ${_text}")
  endif()
  list(LENGTH _all _count)
  message(STATUS "${LIB}: ${_count} exports")
endif()
