// What the files over POSIX calls share with their platform's own file
// (program_posix.cpp, program_web.cpp): a File is a descriptor.
#pragma once

#include "program.hpp"

namespace dudozivo::platform {

inline int fd_of(File f) { return static_cast<int>(f.value); }
inline File file_of(int fd) { return File{fd < 0 ? -1 : fd}; }

}  // namespace dudozivo::platform
