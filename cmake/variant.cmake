# A variant is a folder. rdx_add_variant(<name> FOLDER <dir> [MODULE <target>]
# [DESCRIPTION <text>]) builds the folder's classes (every .cpp but moduleentry.cpp) as
# the static library rdx_variant_<name> over the generic classes, and moduleentry.cpp
# alone as the module library <target> (rdx_protocols_<name> unless given), whose only
# export is GetVel2Module. A second module entry can so never land in another library.
# The folder is the part <name> of cmake/include-boundaries.txt: its headers are
# "<name>/...", through the include root the classes' library gives.
set(RDX_MODULE_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/module_exports.map)

function(rdx_add_variant name)
  cmake_parse_arguments(PARSE_ARGV 1 V "" "FOLDER;MODULE;DESCRIPTION" "")
  if(NOT V_FOLDER OR NOT IS_DIRECTORY ${V_FOLDER})
    message(FATAL_ERROR "rdx_add_variant(${name}): FOLDER names no folder")
  endif()
  file(REAL_PATH ${V_FOLDER} _folder)
  file(REAL_PATH "${CMAKE_SOURCE_DIR}/${RDX_INCLUDE_FOLDER_${name}}" _part_folder)
  if(NOT DEFINED RDX_INCLUDE_FOLDER_${name} OR NOT _part_folder STREQUAL _folder)
    message(FATAL_ERROR "rdx_add_variant(${name}): ${RDX_INCLUDE_MAP} needs the line \"part ${name} <FOLDER>\"")
  endif()
  if(NOT V_MODULE)
    set(V_MODULE rdx_protocols_${name})
  endif()
  if(NOT V_DESCRIPTION)
    set(V_DESCRIPTION "RDX protocols module (${name})")
  endif()
  set(_entry ${V_FOLDER}/moduleentry.cpp)
  file(GLOB _sources CONFIGURE_DEPENDS ${V_FOLDER}/*.cpp)
  if(NOT _entry IN_LIST _sources)
    message(FATAL_ERROR "rdx_add_variant(${name}): ${V_FOLDER} has no moduleentry.cpp")
  endif()
  list(REMOVE_ITEM _sources ${_entry})

  set(_classes rdx_variant_${name})
  add_library(${_classes} STATIC ${_sources})
  target_link_libraries(${_classes} PUBLIC rdx_generic)
  rdx_include_root(${_classes} PUBLIC ${name})
  rdx_warnings(${_classes})

  add_library(${V_MODULE} SHARED ${_entry})
  target_link_libraries(${V_MODULE} PRIVATE ${_classes})
  # interfaces/module_entry.h exports the entry while the module is built.
  target_compile_definitions(${V_MODULE} PRIVATE RDX_MODULE_BUILD)
  set_target_properties(${V_MODULE} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(NOT WIN32)
    # Plug-ins keep the "lib" prefix on Linux; hidden visibility alone still exports weak
    # template instances, hence the version script.
    set_target_properties(${V_MODULE} PROPERTIES PREFIX "lib")
    target_link_options(${V_MODULE} PRIVATE -Wl,--version-script=${RDX_MODULE_EXPORTS_MAP})
    set_property(TARGET ${V_MODULE} APPEND PROPERTY LINK_DEPENDS ${RDX_MODULE_EXPORTS_MAP})
  endif()
  rdx_warnings(${V_MODULE})
  rdx_version_resource(${V_MODULE} "${V_DESCRIPTION}")
endfunction()
