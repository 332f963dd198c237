# Cross-compiles for IBM Z (s390x) Linux with Debian's cross compiler
# (package g++-s390x-linux-gnu) and runs the tests under qemu-user (package
# qemu-user), with GoogleTest built from Debian's googletest sources:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
#   cmake --build build-s390x -j && ctest --test-dir build-s390x
# s390x is big-endian: the tests compare every image, header, checksum and
# reader result byte for byte with the same expectations as on x86-64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(DUDOZIVO_CROSS_TRIPLE s390x-linux-gnu)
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
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x;-L;/usr/${DUDOZIVO_CROSS_TRIPLE})
