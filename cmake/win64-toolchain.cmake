# Cross-builds for 64-bit Windows on Debian: Debian's mingw-w64 compilers (posix threads, which
# std::thread needs and with which the toolchain's Qt and libcurl were built), the Qt and libcurl
# of the toolchain unpacked to QUORVEL_WIN64_PREFIX, and Wine to run what is built: the build's own
# tools, and the tests under CTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVEL_WIN64_PREFIX /opt/quorvel-win64 CACHE PATH "Where the Windows toolchain (Qt, libcurl) is unpacked")
set(QUORVEL_MINGW_RUNTIME_DIRS /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib
    CACHE STRING "The folders of the mingw-w64 runtime DLLs (libstdc++, libgcc_s, libwinpthread)")

# The posix-thread compilers by their own names, whatever the system's alternatives point to.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH ${QUORVEL_WIN64_PREFIX}/qt5 ${QUORVEL_WIN64_PREFIX}/curl /usr/x86_64-w64-mingw32)
set(CMAKE_PREFIX_PATH ${QUORVEL_WIN64_PREFIX}/qt5 ${QUORVEL_WIN64_PREFIX}/curl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs the build's programs with a prefix of the build's own and the toolchain's DLLs on its
# search path (scripts/wine-run).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
