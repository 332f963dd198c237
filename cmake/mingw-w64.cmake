# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 toolchain
# (package g++-mingw-w64-x86-64):
#   cmake --preset windows         # CMakePresets.json: this file, in build-windows
#   cmake --build --preset windows # leaves build-windows/dudozivo.exe, dudozivo-list.exe
# The executables are linked statically, so they need no DLL beside the
# ones that come with Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DUDOZIVO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DUDOZIVO_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${DUDOZIVO_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${DUDOZIVO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DUDOZIVO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
