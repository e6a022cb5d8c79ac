# Windows (mingw-w64, i686) specifics: one shared C++ runtime beside our binaries,
# GoogleTest built from source, and the tests run under Wine.

if(NOT MINGW)
  message(FATAL_ERROR "The Windows build expects the mingw-w64 toolchain (cmake/toolchain-mingw-i686.cmake)")
endif()

# One C++ runtime for every image: an exception thrown in one DLL must be caught in
# another, which a statically linked runtime per image breaks. The runtime DLLs go
# beside the executables and DLLs that load them.
set(_rdx_runtime_dlls libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
set(RDX_RUNTIME_DLL_FILES "")
foreach(_dll ${_rdx_runtime_dlls})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    find_file(_path_${_dll} ${_dll} PATHS /usr/lib/gcc/${RDX_MINGW_TRIPLE}/12-posix /usr/${RDX_MINGW_TRIPLE}/lib
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    set(_path "${_path_${_dll}}")
  endif()
  if(NOT EXISTS "${_path}")
    message(FATAL_ERROR "Runtime DLL ${_dll} not found for ${CMAKE_CXX_COMPILER}")
  endif()
  file(COPY ${_path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  list(APPEND RDX_RUNTIME_DLL_FILES ${_path}) # installed beside our binaries too
endforeach()
# Never fold the runtime into an image.
foreach(_flag -static -static-libstdc++ -static-libgcc)
  string(FIND "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}" "${_flag}" _at)
  if(NOT _at EQUAL -1)
    message(FATAL_ERROR "${_flag} in the linker flags: the C++ runtime must stay in its DLLs")
  endif()
endforeach()

# Our DLLs carry their plain names (zell_platform.dll); only import libraries keep "lib".
set(CMAKE_SHARED_LIBRARY_PREFIX "")

# Wine runs every Windows executable at test time (also for test discovery). Its
# prefix lives in the build folder; scripts/win32-test.sh creates it once before ctest,
# so that tests never race to create it.
find_program(RDX_WINE wine REQUIRED)
set(RDX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix for the tests")
set(RDX_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run.sh)
file(CONFIGURE OUTPUT ${RDX_WINE_RUN} @ONLY CONTENT [=[#!/bin/sh
# Runs a Windows program of this build under Wine, in the build's own prefix.
export WINEPREFIX="@RDX_WINEPREFIX@"
export WINEDEBUG=-all
# No Mono or Gecko install dialogs when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
exec "@RDX_WINE@" "$@"
]=])
file(CHMOD ${RDX_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${RDX_WINE_RUN})

# GoogleTest for mingw, from its sources; tests/CMakeLists.txt finds the targets.
if(RDX_BUILD_TESTS AND NOT TARGET GTest::gtest)
  set(RDX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${RDX_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Recent GoogleTest names its targets GTest::* itself.
  foreach(_gt gtest gtest_main)
    if(NOT TARGET GTest::${_gt})
      add_library(GTest::${_gt} ALIAS ${_gt})
    endif()
  endforeach()
  # Its warnings are not ours to fix.
  set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
endif()
