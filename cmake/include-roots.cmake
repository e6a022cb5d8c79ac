# Every part and root of cmake/include-boundaries.txt has an include root of its own: a
# folder of the build tree holding one link, named after the part, to the part's folder. A
# header is so included as "<name>/<path in the folder>", a spelling no other part can
# take, and a target finds only the parts whose roots it is given (through the libraries
# it links): the compiler keeps the boundaries as scripts/check-includes.py does.
set(RDX_INCLUDE_MAP ${CMAKE_SOURCE_DIR}/cmake/include-boundaries.txt)
set(RDX_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RDX_INCLUDE_MAP})
file(STRINGS ${RDX_INCLUDE_MAP} _rdx_map_lines REGEX "^[ \t]*(part|root)[ \t]")
foreach(_line ${_rdx_map_lines})
  string(REGEX REPLACE "#.*" "" _line "${_line}")
  separate_arguments(_words UNIX_COMMAND "${_line}")
  list(GET _words 1 _name)
  list(GET _words 2 _folder)
  string(REGEX REPLACE "/+$" "" RDX_INCLUDE_FOLDER_${_name} "${_folder}")
endforeach()

# rdx_include_root(<target> <PUBLIC|PRIVATE|INTERFACE> <name>...): the roots of those parts.
function(rdx_include_root target scope)
  foreach(_name ${ARGN})
    if(NOT DEFINED RDX_INCLUDE_FOLDER_${_name})
      message(FATAL_ERROR "rdx_include_root(${target}): ${RDX_INCLUDE_MAP} has no part or root ${_name}")
    endif()
    set(_folder ${RDX_INCLUDE_FOLDER_${_name}})
    set(_root ${RDX_INCLUDE_ROOTS}/${_name})
    set(_link ${_root}/${_name})
    if(IS_SYMLINK ${_link})
      file(READ_SYMLINK ${_link} _points_to)
    else()
      set(_points_to "")
    endif()
    if(NOT _points_to STREQUAL "${CMAKE_SOURCE_DIR}/${_folder}")
      file(MAKE_DIRECTORY ${_root})
      file(REMOVE ${_link})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${_folder} ${_link} SYMBOLIC)
    endif()
    target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${_root}>)
    # A header's __FILE__ names its path in the tree, as a source's does: the link is mapped
    # back to the folder (g++ takes the last map that fits, clang the longest).
    target_compile_options(${target} ${scope}
                           $<BUILD_INTERFACE:$<$<COMPILE_LANGUAGE:C,CXX>:-fmacro-prefix-map=${_link}/=${_folder}/>>)
    if(RDX_REPRODUCIBLE)
      target_compile_options(${target} ${scope}
                             $<BUILD_INTERFACE:$<$<COMPILE_LANGUAGE:C,CXX>:-fdebug-prefix-map=${_link}/=${_folder}/>>)
    endif()
  endforeach()
endfunction()
