# Cross-compiles for 64-bit ARM Linux with Debian's cross compiler (package
# g++-aarch64-linux-gnu) and runs the tests under qemu-user (package
# qemu-user), with GoogleTest built from Debian's googletest sources:
#   cmake --preset aarch64 && cmake --build --preset aarch64 -j4 && ctest --preset aarch64
# qemu's "max" CPU model offers PMULL and CRC32, so the tests run the
# AArch64 CRC kernels as well as the portable one.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DUDOZIVO_CROSS_TRIPLE aarch64-linux-gnu)
set(DUDOZIVO_QEMU qemu-aarch64)
set(DUDOZIVO_QEMU_OPTIONS -cpu max)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
