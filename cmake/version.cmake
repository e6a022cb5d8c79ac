# The version header the tools print from, and the Windows version resource of the DLLs.
# The header is rewritten at build time when the checkout's commit changes, so a tool
# never names a commit it was not built from.
set(RDX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(_rdx_version_header ${RDX_GENERATED_DIR}/rdx/version.h)
find_package(Git QUIET)
add_custom_target(rdx_version_header
  COMMAND ${CMAKE_COMMAND} -DOUT=${_rdx_version_header} -DVERSION=${PROJECT_VERSION}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR} "-DGIT=${GIT_EXECUTABLE}"
          -P ${CMAKE_CURRENT_LIST_DIR}/write_version_header.cmake
  BYPRODUCTS ${_rdx_version_header}
  COMMENT "Version header" VERBATIM)
add_library(rdx_version INTERFACE)
target_include_directories(rdx_version INTERFACE ${RDX_GENERATED_DIR})
add_dependencies(rdx_version rdx_version_header)

# The copyright line and its holder, for the version resources, from NOTICE alone.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/NOTICE)
file(STRINGS ${CMAKE_SOURCE_DIR}/NOTICE RDX_COPYRIGHT REGEX "^Copyright [0-9-]+ " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright [0-9-]+ " "" RDX_COPYRIGHT_HOLDER "${RDX_COPYRIGHT}")
if(NOT RDX_COPYRIGHT OR RDX_COPYRIGHT_HOLDER STREQUAL "")
  message(FATAL_ERROR "NOTICE has no line \"Copyright YEARS HOLDER\"")
endif()

# VERSIONINFO for a DLL or an executable, from cmake/version.rc.in.
function(rdx_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    set(RDX_RC_FILETYPE VFT_APP)
    set(RDX_RC_FILENAME "${target}.exe")
  else()
    set(RDX_RC_FILETYPE VFT_DLL)
    set(RDX_RC_FILENAME "${target}.dll")
  endif()
  set(RDX_RC_DESCRIPTION "${description}")
  set(RDX_RC_INTERNAL "${target}")
  set(_rc ${RDX_GENERATED_DIR}/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
endfunction()
