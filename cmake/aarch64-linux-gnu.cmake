# Cross-compiles for 64-bit ARM Linux with Debian's cross compiler (package
# g++-aarch64-linux-gnu) and runs the tests under qemu-user (package
# qemu-user), with GoogleTest built from Debian's googletest sources:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#   cmake --build build-arm64 -j && ctest --test-dir build-arm64
# qemu's "max" CPU model offers PMULL and CRC32, so the tests run the
# AArch64 CRC kernels as well as the portable one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(DUDOZIVO_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${DUDOZIVO_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${DUDOZIVO_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${DUDOZIVO_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# How the build's programs run on this machine: ctest and GoogleTest's test
# discovery start the test executables through it, and the end-to-end tests
# start the tool through it too.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;/usr/${DUDOZIVO_CROSS_TRIPLE};-cpu;max)
