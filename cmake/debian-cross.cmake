# What the toolchain files for Debian's cross compilers share: set
# DUDOZIVO_CROSS_TRIPLE (aarch64-linux-gnu, say) and include this. The
# compilers are the triple's gcc and g++, libraries and headers come from
# /usr/TRIPLE, and the build's programs run on this machine under qemu-user
# with DUDOZIVO_QEMU and its DUDOZIVO_QEMU_OPTIONS: ctest and GoogleTest's
# test discovery start the test executables through it, and the end-to-end
# tests start the tool through it too.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${DUDOZIVO_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${DUDOZIVO_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${DUDOZIVO_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${DUDOZIVO_QEMU} -L /usr/${DUDOZIVO_CROSS_TRIPLE})
list(APPEND CMAKE_CROSSCOMPILING_EMULATOR ${DUDOZIVO_QEMU_OPTIONS})
