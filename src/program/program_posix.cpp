// The program layer on every POSIX system: start-up, the image mapped and
// the pages of the mapping given back, and the end of a run whose image was cut under its
// mapping. Files and directories are in program_unix.cpp; the copy between
// files and the read-ahead of a mapping are Linux's own in
// program_linux.cpp, or plain POSIX in program_portable.cpp.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "program.hpp"
#include "program_unix.hpp"

namespace dudozivo {

StartUp start_program() {
    StartUp start_up;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) start_up.stdout_missing = true;
        // fd is the lowest free descriptor, so the open takes it.
        ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
    std::signal(SIGPIPE, SIG_IGN);
    return start_up;
}

namespace platform {

bool map_image(File f, std::uint64_t length, ImageMapping* mapping) {
    *mapping = ImageMapping{};
    if (length == 0) return true;
    if (length > SIZE_MAX) {
        errno = EFBIG;
        return false;
    }
    void* bytes = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE, fd_of(f), 0);
    if (bytes == MAP_FAILED) return false;
    // The walks read one header here and one there: without this, every
    // fault would map the cached pages around it too, and a walk over a
    // thousand headers would hold tens of megabytes resident.
    ::madvise(bytes, static_cast<std::size_t>(length), MADV_RANDOM);
    mapping->bytes = static_cast<const unsigned char*>(bytes);
    mapping->length = length;
    mapping->handle = 0;
    return true;
}

void unmap_image(ImageMapping& mapping) {
    if (mapping.bytes != nullptr) ::munmap(const_cast<unsigned char*>(mapping.bytes), static_cast<std::size_t>(mapping.length));
    mapping = ImageMapping{};
}


void release_image_pages(const ImageMapping& mapping, std::uint64_t offset, std::uint64_t n) {
    if (mapping.bytes == nullptr || offset >= mapping.length) return;
    if (n > mapping.length - offset) n = mapping.length - offset;
    // Whole pages inside the range only: the pages at its edges may hold
    // bytes still to be read. POSIX's own posix_madvise(POSIX_MADV_DONTNEED)
    // is no more than a hint, which glibc ignores; madvise's MADV_DONTNEED,
    // which the BSDs, macOS and Linux all have, drops the pages of this
    // read-only mapping at once.
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t first = (offset + page - 1) / page * page;
    const std::uint64_t end = (offset + n) / page * page;
    if (end <= first) return;
    ::madvise(const_cast<unsigned char*>(mapping.bytes) + first, static_cast<std::size_t>(end - first), MADV_DONTNEED);
}

namespace {

char image_fault_line[4096];
std::size_t image_fault_length = 0;

extern "C" void on_image_fault(int) {
    // Only async-signal-safe calls here: the fault may have come anywhere.
    ssize_t written = ::write(2, image_fault_line, image_fault_length);
    static_cast<void>(written);
    ::_exit(1);
}

}  // namespace

void fail_on_image_fault(const char* path) {
    const char* text = std::strerror(EIO);
    const std::size_t path_n = std::strlen(path), text_n = std::strlen(text);
    if (path_n + text_n + 3 > sizeof image_fault_line) return;  // no line to write: the signal's own end stays
    std::memcpy(image_fault_line, path, path_n);
    std::memcpy(image_fault_line + path_n, ": ", 2);
    std::memcpy(image_fault_line + path_n + 2, text, text_n);
    image_fault_line[path_n + 2 + text_n] = '\n';
    image_fault_length = path_n + text_n + 3;
    struct sigaction action {};
    action.sa_handler = on_image_fault;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace platform
}  // namespace dudozivo
