// The program layer in the page (web/): Emscripten's in-memory file system
// behind its POSIX calls, whose files and directories program_unix.cpp
// serves as for POSIX. Here stands what the browser does otherwise: no
// signals, no copy between files in the kernel, reads at an offset.
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "program.hpp"
#include "program_unix.hpp"

namespace dudozivo {

// The page's runtime always has the three standard streams (its console
// lines go to the page), and there is no pipe whose reader could go away.
StartUp start_program() { return StartUp{}; }

namespace platform {

// No copy in the kernel here: the bytes go through the buffer.
CopyResult copy_to_end(File in, File out, std::uint64_t n, unsigned char* buffer, std::size_t size) {
    return copy_through_buffer(in, out, n, buffer, size);
}

// Emscripten's pread takes the low 32 bits of the offset alone, so an image
// past 2 GiB is read from where lseek, which takes all 64, puts the file's
// position (the page runs one thread: nothing moves it in between).
std::int64_t read_at(File f, std::uint64_t offset, unsigned char* buffer, std::size_t n) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
        ::lseek(fd_of(f), static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
        return -1;
    }
    return read_up_to(f, buffer, n);
}

// The page's files are the browser's (WORKERFS, which reads slices of a
// File) or in the module's memory: there is no read-ahead to ask for.
void read_ahead(File) {}

}  // namespace platform
}  // namespace dudozivo
