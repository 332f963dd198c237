// The program layer in the page (web/): Emscripten's in-memory file system
// behind its POSIX calls, whose files and directories program_unix.cpp
// serves as for POSIX. Here stands what the browser does otherwise: no
// signals, images read into memory, and the copy between files made by the
// page's worker where it can.
#include <emscripten.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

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

// The page's files are the browser's (WORKERFS) or in the module's memory:
// Emscripten maps neither in place, so the image is read into memory of its
// own, in pieces with 64-bit offsets. Its bytes stay until it is unmapped;
// there are no pages to give back.
bool map_image(File f, std::uint64_t length, ImageMapping* mapping) {
    *mapping = ImageMapping{};
    if (length == 0) return true;
    if (length > SIZE_MAX) {
        errno = EFBIG;
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(length)));
    if (bytes == nullptr) {
        errno = ENOMEM;
        return false;
    }
    constexpr std::uint64_t PIECE = std::uint64_t{1} << 24;
    for (std::uint64_t at = 0; at < length;) {
        const std::uint64_t want = length - at < PIECE ? length - at : PIECE;
        const ssize_t got = ::pread(fd_of(f), bytes + at, static_cast<std::size_t>(want), static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // A file that ends before its length was cut since it was opened.
            const int error = got == 0 ? EIO : errno;
            std::free(bytes);
            errno = error;
            return false;
        }
        at += static_cast<std::uint64_t>(got);
    }
    mapping->bytes = bytes;
    mapping->length = length;
    mapping->handle = 0;
    return true;
}

void unmap_image(ImageMapping& mapping) {
    std::free(const_cast<unsigned char*>(mapping.bytes));
    mapping = ImageMapping{};
}

void release_image_pages(const ImageMapping&, std::uint64_t, std::uint64_t) {}
void read_image_pages_soon(const ImageMapping&, std::uint64_t, std::uint64_t) {}

// The page's images live in memory: they cannot be cut under a mapping.
void fail_on_image_fault(const char*) {}

}  // namespace platform
}  // namespace dudozivo
