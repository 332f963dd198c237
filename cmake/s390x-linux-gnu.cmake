# Cross-compiles for IBM Z (s390x) Linux with Debian's cross compiler
# (package g++-s390x-linux-gnu) and runs the tests under qemu-user (package
# qemu-user), with GoogleTest built from Debian's googletest sources:
#   cmake --preset s390x && cmake --build --preset s390x -j4 && ctest --preset s390x
# s390x is big-endian: the tests compare every image, header, checksum and
# reader result byte for byte with the same expectations as on x86-64.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(DUDOZIVO_CROSS_TRIPLE s390x-linux-gnu)
set(DUDOZIVO_QEMU qemu-s390x)
set(DUDOZIVO_QEMU_OPTIONS)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
