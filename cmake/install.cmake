# Install rules and the CMake package rdx_protocols (targets rdx::interfaces,
# rdx::platform, rdx::protocols). The tree is relocatable: run paths are relative to
# $ORIGIN, and on Windows every DLL sits beside the executables in bin/.

# lib/, not Debian's multiarch folder: rdxhost looks for the module in <bin>/../lib.
set(CMAKE_INSTALL_LIBDIR lib CACHE PATH "Object code libraries (lib)")
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(RDX_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rdx_protocols)

# The host driver header names the interfaces as ../proglibs/interfaces/; installed it sits
# in include/rdx/platform/ beside include/rdx/interfaces/.
set(_rdx_platform_header ${CMAKE_SOURCE_DIR}/platform/platform.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_rdx_platform_header})
file(READ ${_rdx_platform_header} _text)
string(REPLACE "\"../proglibs/interfaces/" "\"../interfaces/" _text "${_text}")
if(_text MATCHES "#include \"[^\"]*proglibs" OR NOT _text MATCHES "\"../interfaces/")
  message(FATAL_ERROR "platform/platform.h: its includes no longer match the installed layout")
endif()
file(CONFIGURE OUTPUT ${RDX_GENERATED_DIR}/install/platform.h CONTENT "${_text}" @ONLY)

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
    set_target_properties(rdxhost rdx-bootrom rdx-token PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")
  endif()

  install(TARGETS zell_interfaces zell_platform rdx_protocols EXPORT rdx_protocols_targets
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS rdxhost rdx-bootrom rdx-token RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(WIN32)
    install(FILES ${RDX_RUNTIME_DLL_FILES} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()

  file(GLOB _interfaces ${CMAKE_SOURCE_DIR}/proglibs/interfaces/*.h)
  install(FILES ${_interfaces} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rdx/interfaces)
  install(FILES ${RDX_GENERATED_DIR}/install/platform.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rdx/platform)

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
