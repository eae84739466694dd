# Cross build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix, binutils-mingw-w64).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
# The posix thread model is the one with std::thread and std::mutex. Programs are linked statically, so
# they need no DLL beside the system's. Where wine is installed, it runs what this builds
# (CMAKE_CROSSCOMPILING_EMULATOR), so add_test can name a target directly.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELTRANA_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VELTRANA_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VELTRANA_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VELTRANA_MINGW_TRIPLET}-windres REQUIRED)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Search headers and libraries in the cross toolchain only, programs on the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VELTRANA_WINE_PROGRAM NAMES wine wine64)
if(VELTRANA_WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VELTRANA_WINE_PROGRAM}")
endif()
