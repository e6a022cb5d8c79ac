# Install rules and the CMake package rdx_protocols (targets rdx::interfaces,
# rdx::platform, rdx::protocols). The tree is relocatable: run paths are relative to
# $ORIGIN, and on Windows every DLL sits beside the executables in bin/.

# lib/, not Debian's multiarch folder: rdxhost looks for the module in <bin>/../lib.
set(CMAKE_INSTALL_LIBDIR lib CACHE PATH "Object code libraries (lib)")
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(RDX_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rdx_protocols)

# In the tree the headers name the interfaces as "interfaces/..." (their include root).
# Installed, the interfaces sit in include/rdx/interfaces/ and the host driver's headers in
# include/rdx/platform/: each names them from its own place.
function(_rdx_installed_header source output prefix)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} _text)
  string(REGEX REPLACE "(#[ \t]*include[ \t]*\")interfaces/" "\\1${prefix}" _text "${_text}")
  string(REGEX MATCHALL "#[ \t]*include[ \t]*\"[^\"]*\"" _includes "${_text}")
  foreach(_include ${_includes})
    string(REGEX REPLACE ".*\"([^\"]*)\"" "\\1" _path "${_include}")
    string(FIND "${_path}" "${prefix}" _at)
    string(LENGTH "${prefix}" _length)
    string(SUBSTRING "${_path}" ${_length} -1 _name)
    if(NOT _at EQUAL 0 OR _name MATCHES "/")
      message(FATAL_ERROR "${source}: \"${_path}\" no longer matches the installed layout")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${output} CONTENT "${_text}" @ONLY)
endfunction()
file(GLOB _rdx_interface_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/proglibs/interfaces/*.h)
set(_rdx_installed_headers "")
foreach(_header ${_rdx_interface_headers})
  get_filename_component(_name ${_header} NAME)
  _rdx_installed_header(${_header} ${RDX_GENERATED_DIR}/install/interfaces/${_name} "")
  list(APPEND _rdx_installed_headers ${RDX_GENERATED_DIR}/install/interfaces/${_name})
endforeach()
# The stand-in's host driver and its simulated engine's controls, a test bench for hosts.
set(_rdx_platform_headers platform/platform.h platform/sim/engine.h)
set(_rdx_installed_platform_headers "")
foreach(_header ${_rdx_platform_headers})
  get_filename_component(_name ${_header} NAME)
  _rdx_installed_header(${CMAKE_SOURCE_DIR}/${_header} ${RDX_GENERATED_DIR}/install/platform/${_name} "../interfaces/")
  list(APPEND _rdx_installed_platform_headers ${RDX_GENERATED_DIR}/install/platform/${_name})
endforeach()

# The archives' CHANGES: the repository's without each release's development section, which
# names what only the source tree holds (tools and scripts that do not ship).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/CHANGES)
file(READ ${CMAKE_SOURCE_DIR}/CHANGES _rdx_changes)
set(_rdx_shipped_changes "")
while(1)
  string(FIND "${_rdx_changes}" "\n### Development" _at)
  if(_at EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${_rdx_changes}" 0 ${_at} _head)
  string(APPEND _rdx_shipped_changes "${_head}")
  string(SUBSTRING "${_rdx_changes}" ${_at} -1 _rdx_changes)
  # On from the next release's heading, if any.
  string(FIND "${_rdx_changes}" "\n## " _at)
  if(_at EQUAL -1)
    set(_rdx_changes "\n")
  else()
    string(SUBSTRING "${_rdx_changes}" ${_at} -1 _rdx_changes)
  endif()
endwhile()
string(APPEND _rdx_shipped_changes "${_rdx_changes}")
file(WRITE ${RDX_GENERATED_DIR}/install/CHANGES "${_rdx_shipped_changes}")

function(rdx_install_package)
  set_target_properties(zell_interfaces PROPERTIES EXPORT_NAME interfaces)
  set_target_properties(zell_platform PROPERTIES EXPORT_NAME platform)
  set_target_properties(rdx_protocols PROPERTIES EXPORT_NAME protocols)
  if(NOT WIN32)
    # Hosts link the platform: its soname carries the major version. The module is a
    # plug-in loaded by path and never linked, so it keeps one plain file name.
    set_target_properties(zell_platform PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    file(RELATIVE_PATH _bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(zell_platform rdx_protocols PROPERTIES INSTALL_RPATH "$ORIGIN")
    set_target_properties(rdxhost rdx-bootrom rdx-token rdx-trace PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")
  endif()

  install(TARGETS zell_interfaces zell_platform rdx_protocols EXPORT rdx_protocols_targets
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS rdxhost rdx-bootrom rdx-token rdx-trace RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(WIN32)
    install(FILES ${RDX_RUNTIME_DLL_FILES} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()

  install(FILES ${_rdx_installed_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rdx/interfaces)
  install(FILES ${_rdx_installed_platform_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rdx/platform)

  # pkg-config beside the CMake package, relocatable like it.
  if(WIN32)
    set(RDX_PC_MODULE_DIR bindir)
    set(RDX_PC_RUN_PATH "") # a Windows host finds its DLLs beside it
  else()
    set(RDX_PC_MODULE_DIR libdir)
    set(RDX_PC_RUN_PATH " -Wl,-rpath,\${libdir}")
  endif()
  get_target_property(_module_name rdx_protocols OUTPUT_NAME)
  if(NOT _module_name)
    set(_module_name rdx_protocols)
  endif()
  get_target_property(_module_prefix rdx_protocols PREFIX)
  if(NOT _module_prefix)
    set(_module_prefix "")
  endif()
  set(RDX_PC_MODULE_FILE ${_module_prefix}${_module_name}${CMAKE_SHARED_LIBRARY_SUFFIX})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/rdx_protocols.pc.in ${RDX_GENERATED_DIR}/rdx_protocols.pc @ONLY)
  install(FILES ${RDX_GENERATED_DIR}/rdx_protocols.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  # What an integrator starts from: the archive's own README, the host guide, the example
  # host and the licences.
  install(FILES ${CMAKE_SOURCE_DIR}/docs/archive-readme.md DESTINATION . RENAME README.md)
  install(FILES ${RDX_GENERATED_DIR}/install/CHANGES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/NOTICE
                ${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/host-guide.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/rdx)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/host/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/rdx/examples/host)
  if(WIN32)
    # Cross-compiling a host from Linux takes the same toolchain.
    install(FILES ${CMAKE_SOURCE_DIR}/cmake/toolchain-mingw-i686.cmake DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/rdx)
  endif()

  install(EXPORT rdx_protocols_targets NAMESPACE rdx:: DESTINATION ${RDX_PACKAGE_DIR}
          FILE rdx_protocols-targets.cmake)
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/rdx_protocols-config.cmake.in
                                ${RDX_GENERATED_DIR}/rdx_protocols-config.cmake
                                INSTALL_DESTINATION ${RDX_PACKAGE_DIR})
  write_basic_package_version_file(${RDX_GENERATED_DIR}/rdx_protocols-config-version.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${RDX_GENERATED_DIR}/rdx_protocols-config.cmake
                ${RDX_GENERATED_DIR}/rdx_protocols-config-version.cmake
          DESTINATION ${RDX_PACKAGE_DIR})
endfunction()
