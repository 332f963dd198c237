// The program layer's part that is Linux's alone: the copy between files in
// the kernel (splice through a pipe) and the read-ahead hint for an image
// (posix_fadvise, which not every POSIX system has). program_portable.cpp
// is the same with POSIX calls only, for other systems and for the build
// option DUDOZIVO_PORTABLE_POSIX.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "program.hpp"
#include "program_unix.hpp"

namespace dudozivo::platform {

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

unsigned cpus_to_run_on() {
    // The affinity mask, which taskset and cgroups' cpusets narrow.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 1 ? static_cast<unsigned>(n) : 1;
}

int current_cpu() { return ::sched_getcpu(); }

void read_ahead(File f) {
    // Doubles the kernel's read-ahead for the file; a hint alone.
    ::posix_fadvise(fd_of(f), 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace dudozivo::platform
