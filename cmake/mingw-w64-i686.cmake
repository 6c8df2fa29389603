# Cross-compiling for 32-bit Windows with Debian's MinGW-w64 (POSIX threads, so std::thread and
# std::mutex work): one program for 32-bit and 64-bit Windows alike. Used for the tool and its
# tests; scripts/build-qt-mingw builds Qt with the same compilers.
#
# Qt's own folder (given as CMAKE_PREFIX_PATH) is searched as a second root beside MinGW's, so
# that find_package finds the Windows Qt and never the host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(ZD_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZD_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZD_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZD_MINGW_PREFIX}-windres)
set(CMAKE_AR ${ZD_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZD_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${ZD_MINGW_PREFIX} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
