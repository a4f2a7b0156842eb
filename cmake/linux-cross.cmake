# Shared part of the toolchain files for other Linux architectures: Debian's
# cross compilers, and programs run under qemu-user with the target's own
# libraries (-L /usr/<triple>).
# Set CMAKE_SYSTEM_PROCESSOR and MORVELTA_CROSS_TRIPLE before including this file.
# These targets have none of the x86-64 kernels (MORVELTA_SSE2 and
# MORVELTA_AVX2 stay off): they run the portable code.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MORVELTA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MORVELTA_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${MORVELTA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR} -L /usr/${MORVELTA_CROSS_TRIPLE})
# The command-line program needs the target's image libraries, which a cross
# build seldom has: the library, its tests and the examples only, unless
# asked for.
set(MORVELTA_BUILD_TOOLS OFF CACHE BOOL "Build the morvelta command-line program")
