# Cross toolchain for the 32-bit Windows build (mingw-w64, i686, POSIX threads):
#   cmake -S . -B build-win32 -G Ninja --toolchain cmake/mingw-w64-i686.cmake
# Programs built for the target run under Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(FPX_MINGW_PREFIX i686-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${FPX_MINGW_PREFIX}-gcc-posix ${FPX_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${FPX_MINGW_PREFIX}-g++-posix ${FPX_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${FPX_MINGW_PREFIX}-windres REQUIRED)
find_program(FPX_DLLTOOL NAMES ${FPX_MINGW_PREFIX}-dlltool REQUIRED)
find_program(FPX_OBJDUMP NAMES ${FPX_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${FPX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

find_program(FPX_WINE NAMES wine)
if(FPX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FPX_WINE})
endif()
