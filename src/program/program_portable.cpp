// The program layer's part that Linux does in its own way
// (program_linux.cpp), here with POSIX calls only: the bytes between two
// files go through the buffer, and an image to be read front to back gets
// no hint (posix_fadvise is not on every POSIX system).
#include <unistd.h>

#include <cstdint>

#include "program.hpp"

namespace dudozivo::platform {

CopyResult copy_to_end(File in, File out, std::uint64_t n, unsigned char* buffer, std::size_t size) {
    return copy_through_buffer(in, out, n, buffer, size);
}

void read_ahead(File) {}

unsigned cpus_to_run_on() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 1 ? static_cast<unsigned>(n) : 1;
}

int current_cpu() { return -1; }

}  // namespace dudozivo::platform
