# 32-bit Windows, cross from Linux with the mingw-w64 posix-threads compilers (Debian 12:
# g++-mingw-w64-i686-posix); the programs built run under Wine. It stands alone: a host
# project names this file with CMAKE_TOOLCHAIN_FILE and needs nothing else of ours.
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
