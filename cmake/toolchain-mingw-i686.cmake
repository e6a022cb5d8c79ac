# 32-bit Windows with the mingw-w64 posix-threads compilers. Tests run under Wine; the
# emulator wrapper and the runtime DLLs are set up by cmake/windows.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(RDX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${RDX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RDX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RDX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RDX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
