# Cross build for 64-bit Windows against the launcher's Windows toolkit (scripts/windows-toolkit installs
# this file into the toolkit as share/veltrana/mingw-w64-toolkit.cmake, and Qt's own toolchain file chains
# it). Headers, libraries and packages are searched in the toolkit and the mingw-w64 root only, programs on
# the build machine. The compilers are the posix thread model's (std::thread, std::mutex); the C and C++
# runtimes stay DLLs (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) that Qt and the launcher share.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELTRANA_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VELTRANA_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VELTRANA_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VELTRANA_MINGW_TRIPLET}-windres REQUIRED)

# The toolkit's root: two folders above this file once installed there.
get_filename_component(VELTRANA_TOOLKIT_ROOT "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH "${VELTRANA_TOOLKIT_ROOT}" "/usr/${VELTRANA_MINGW_TRIPLET}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the toolkit's and mingw-w64's own .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${VELTRANA_TOOLKIT_ROOT}/lib/pkgconfig:/usr/${VELTRANA_MINGW_TRIPLET}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
