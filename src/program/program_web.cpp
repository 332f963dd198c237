// The program layer in the page (web/): Emscripten's in-memory file system
// behind its POSIX calls, whose files and directories program_unix.cpp
// serves as for POSIX. Here stands what the browser does otherwise: no
// signals, no copy between files in the kernel, images mapped as copies.
#include "program.hpp"

namespace dudozivo {

// The page's runtime always has the three standard streams (its console
// lines go to the page), and there is no pipe whose reader could go away.
StartUp start_program() { return StartUp{}; }

namespace platform {

// No copy in the kernel here: the bytes go through the buffer.
CopyResult copy_to_end(File in, File out, std::uint64_t n, unsigned char* buffer, std::size_t size) {
    return copy_through_buffer(in, out, n, buffer, size);
}

// Emscripten maps a file by copying it into the module's memory, where it
// stays until it is unmapped; there are no pages to give back.
void release_image_pages(const ImageMapping&, std::uint64_t, std::uint64_t) {}
void read_image_pages_soon(const ImageMapping&, std::uint64_t, std::uint64_t) {}

// The page's images live in memory: they cannot be cut under a mapping.
void fail_on_image_fault(const char*) {}

}  // namespace platform
}  // namespace dudozivo
