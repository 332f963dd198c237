// The program layer's part that Linux does in its own way
// (program_linux.cpp), here with POSIX calls only: the bytes between two
// files go through the buffer, and a stretch of a mapped image about to be
// read is announced with posix_madvise, whether or not its pages are
// resident already.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "program.hpp"

namespace dudozivo::platform {

CopyResult copy_to_end(File in, File out, std::uint64_t n, unsigned char* buffer, std::size_t size) {
    return copy_through_buffer(in, out, n, buffer, size);
}

void read_image_pages_soon(const ImageMapping& mapping, std::uint64_t offset, std::uint64_t n) {
    if (mapping.bytes == nullptr || offset >= mapping.length) return;
    if (n > mapping.length - offset) n = mapping.length - offset;
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t first = offset / page * page;
    // Only a hint: if it fails, the faults read the pages one by one.
    ::posix_madvise(const_cast<unsigned char*>(mapping.bytes) + first, static_cast<std::size_t>(offset + n - first),
                    POSIX_MADV_WILLNEED);
}

}  // namespace dudozivo::platform
