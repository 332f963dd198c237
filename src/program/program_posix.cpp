// The program layer on POSIX systems: start-up, the copy in the kernel, and
// the pages of a mapped image; files and directories are in
// program_unix.cpp.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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


CopyResult copy_to_end(File in, File out, std::uint64_t n, unsigned char* buffer, std::size_t size) {
    // splice moves the input's pages into a pipe without a copy, and from
    // the pipe into the output with one: as fast as the kernel's own file
    // copy, also at the unaligned offsets of an entry's data. It takes no
    // output opened for appending, so the append flag is set aside for the
    // copy, with the position at the end; no other write goes between.
    const int ifd = fd_of(in), ofd = fd_of(out);
    const int flags = ::fcntl(ofd, F_GETFL);
    int pipe_fds[2] = {-1, -1};
    if (flags < 0 || ::pipe2(pipe_fds, O_CLOEXEC) != 0) return copy_through_buffer(in, out, n, buffer, size);
    constexpr std::size_t PIECE = std::size_t{1} << 20;
    ::fcntl(pipe_fds[1], F_SETPIPE_SZ, static_cast<int>(PIECE));  // a smaller pipe only costs more calls
    ::fcntl(ofd, F_SETFL, flags & ~O_APPEND);
    ::lseek(ofd, 0, SEEK_END);  // fails harmlessly on a pipe or device

    CopyResult result;
    bool fall_back = false;
    while (result.copied < n) {
        const std::uint64_t left = n - result.copied;
        const std::size_t piece = left < PIECE ? static_cast<std::size_t>(left) : PIECE;
        const ssize_t got = ::splice(ifd, nullptr, pipe_fds[1], nullptr, piece, SPLICE_F_MOVE | SPLICE_F_MORE);
        if (got < 0) {
            if (errno == EINTR) continue;
            // A file system that cannot splice is copied through the buffer.
            fall_back = result.copied == 0 && (errno == EINVAL || errno == ENOSYS);
            result.input_failed = !fall_back;
            break;
        }
        if (got == 0) break;  // the input ended
        for (std::size_t moved = 0; moved < static_cast<std::size_t>(got);) {
            const ssize_t put = ::splice(pipe_fds[0], nullptr, ofd, nullptr, static_cast<std::size_t>(got) - moved,
                                         SPLICE_F_MOVE | SPLICE_F_MORE);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                if (put == 0) errno = ENOSPC;
                if (result.copied == 0 && moved == 0 && (errno == EINVAL || errno == ENOSYS)) {
                    // An output that cannot splice: the bytes in the pipe
                    // are read back and written, then the rest as below.
                    const std::int64_t back = read_up_to(File{pipe_fds[0]}, buffer, static_cast<std::size_t>(got));
                    fall_back = back == got && write_padded(out, buffer, static_cast<std::size_t>(got), 0);
                    if (fall_back) result.copied += static_cast<std::uint64_t>(got);
                    result.output_failed = !fall_back;
                } else {
                    result.output_failed = true;
                }
                break;
            }
            moved += static_cast<std::size_t>(put);
        }
        if (result.output_failed || fall_back) break;
        result.copied += static_cast<std::uint64_t>(got);
    }
    const int err = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::fcntl(ofd, F_SETFL, flags);
    errno = err;
    if (fall_back && !result.input_failed && !result.output_failed) {
        const CopyResult rest = copy_through_buffer(in, out, n - result.copied, buffer, size);
        result.copied += rest.copied;
        result.input_failed = rest.input_failed;
        result.output_failed = rest.output_failed;
    }
    return result;
}

void release_image_pages(const ImageMapping& mapping, std::uint64_t offset, std::uint64_t n) {
    if (mapping.bytes == nullptr || offset >= mapping.length) return;
    if (n > mapping.length - offset) n = mapping.length - offset;
    // Whole pages inside the range only: the pages at its edges may hold
    // bytes still to be read.
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t first = (offset + page - 1) / page * page;
    const std::uint64_t end = (offset + n) / page * page;
    if (end <= first) return;
    ::madvise(const_cast<unsigned char*>(mapping.bytes) + first, static_cast<std::size_t>(end - first), MADV_DONTNEED);
}

void read_image_pages_soon(const ImageMapping& mapping, std::uint64_t offset, std::uint64_t n) {
    if (mapping.bytes == nullptr || offset >= mapping.length) return;
    if (n > mapping.length - offset) n = mapping.length - offset;
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t first = offset / page * page;
    void* at = const_cast<unsigned char*>(mapping.bytes) + first;
    const auto length = static_cast<std::size_t>(offset + n - first);
    // Pages already in the page cache are mapped sixteen at a time by the
    // faults themselves, and a hint would only cost time: it is given only
    // when a page of the stretch is not in memory (one of its first 256
    // pages; a pass asks a piece of 1 MiB at a time).
    unsigned char resident[256];
    const std::size_t pages = std::min<std::size_t>((length + page - 1) / page, sizeof resident);
    if (::mincore(at, pages * page > length ? length : pages * page, resident) == 0) {
        bool all = true;
        for (std::size_t i = 0; i < pages && all; ++i) all = (resident[i] & 1) != 0;
        if (all) return;
    }
    // Only a hint: if it fails, the faults read the pages one by one.
    ::madvise(at, length, MADV_WILLNEED);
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
