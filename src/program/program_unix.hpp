// What the files over POSIX calls share with their platform's own file
// (program_posix.cpp, program_web.cpp): a File is a descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "program.hpp"

namespace dudozivo::platform {

inline int fd_of(File f) { return static_cast<int>(f.value); }
inline File file_of(int fd) { return File{fd < 0 ? -1 : fd}; }

// Reads until `n` bytes are in or the file ends: `read_once(buffer, want,
// done)` is one read of up to `want` bytes, `done` bytes into the request,
// as read(2) gives it. The count read, or -1 with errno set.
template <class ReadOnce>
std::int64_t read_fully(unsigned char* buffer, std::size_t n, ReadOnce read_once) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = read_once(buffer + done, n - done, done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

}  // namespace dudozivo::platform
