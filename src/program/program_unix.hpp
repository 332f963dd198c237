// What the files over POSIX calls share with their platform's own file
// (program_posix.cpp, program_web.cpp): a File is a descriptor.
#pragma once

#include <atomic>
#include <cstdint>

#include "program.hpp"

namespace dudozivo::platform {

inline int fd_of(File f) { return static_cast<int>(f.value); }
inline File file_of(int fd) { return File{fd < 0 ? -1 : fd}; }

// The CPUs the program may run on (at least 1): Linux's affinity mask in
// program_linux.cpp, the CPUs on line in program_portable.cpp.
unsigned cpus_to_run_on();

// Sleeps while `word` holds `seen` (it may return early), and wakes one
// thread that sleeps on `word`: Linux's futex in program_linux.cpp, the
// standard library's atomic wait in program_portable.cpp.
void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t seen);
void wake_one(std::atomic<std::uint32_t>& word);

}  // namespace dudozivo::platform
