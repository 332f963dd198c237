// The program layer in the page (web/): Emscripten's in-memory file system
// behind its POSIX calls, whose files and directories program_unix.cpp
// serves as for POSIX. Here stands what the browser does otherwise: no
// signals, reads at an offset, and the copy between files made by the
// page's worker where it can.
#include <emscripten.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "program.hpp"
#include "program_unix.hpp"

// The worker's copy of the rest of an input to the end of the image
// (Module.copyToEnd in web/worker.js): the bytes taken, or -1 where it
// cannot copy between these two files and the bytes go through the buffer.
// Sizes are doubles: a JavaScript number holds any file's length exactly.
EM_JS(double, dudozivo_web_copy_to_end, (int from, int to, double n),
      { return Module["copyToEnd"] ? Module["copyToEnd"](from, to, n) : -1; });

namespace dudozivo {

// The page's runtime always has the three standard streams (its console
// lines go to the page), and there is no pipe whose reader could go away.
StartUp start_program() { return StartUp{}; }

namespace platform {

// The worker copies a large piece of a chosen file to the image by
// reference, as the kernel copies on Linux; what it leaves goes through the
// buffer.
CopyResult copy_to_end(File in, File out, std::uint64_t n, unsigned char* buffer, std::size_t size) {
    const double taken = dudozivo_web_copy_to_end(fd_of(in), fd_of(out), static_cast<double>(n));
    if (taken < 0) return copy_through_buffer(in, out, n, buffer, size);
    CopyResult result;
    result.copied = static_cast<std::uint64_t>(taken);
    if (result.copied < n) {
        const CopyResult rest = copy_through_buffer(in, out, n - result.copied, buffer, size);
        result.copied += rest.copied;
        result.input_failed = rest.input_failed;
        result.output_failed = rest.output_failed;
    }
    return result;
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

// The page runs the programs on one thread.
bool start_beside(Job, void*, std::atomic<bool>*) { return false; }
void end_beside() {}
unsigned cpus_to_run_on() { return 1; }
int current_cpu() { return -1; }
void yield_cpu() {}
void nap(unsigned) {}

}  // namespace platform
}  // namespace dudozivo
