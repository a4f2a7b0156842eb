# Shared part of the Windows toolchain files: Debian's mingw-w64 compilers
# (the -posix ones, whose C++ runtime has std::thread), programs and DLLs
# linked statically with the compiler's runtime so that they need only the
# system's DLLs, and tests run under Wine (cmake/wine-run.sh, with a Wine
# prefix of its own in the build tree).
# Set MORVELTA_MINGW_TRIPLE before including this file.
# The SSE2 and AVX2 kernels (MORVELTA_SSE2, MORVELTA_AVX2) are x86-64 code:
# the 64-bit build carries them, as on Linux, and its tests run at each level
# under Wine; the 32-bit build has the portable code only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MORVELTA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVELTA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVELTA_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MORVELTA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
# The command-line program needs image libraries, of which Debian has no
# Windows builds: the library, its tests and the examples only.
set(MORVELTA_BUILD_TOOLS OFF CACHE BOOL "Build the morvelta command-line program")
