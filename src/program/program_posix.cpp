// The program layer on every POSIX system: start-up, and the image read at
// 64-bit offsets with pread. Files and directories are in
// program_unix.cpp; the copy between files and the read-ahead hint are
// Linux's own in program_linux.cpp, or plain POSIX in program_portable.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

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

std::int64_t read_at(File f, std::uint64_t offset, unsigned char* buffer, std::size_t n) {
    return read_fully(buffer, n, [f, offset](unsigned char* to, std::size_t want, std::size_t done) -> ssize_t {
        const std::uint64_t at = offset + done;
        if (at > static_cast<std::uint64_t>(INT64_MAX)) return 0;  // past any file's end
        return ::pread(fd_of(f), to, want, static_cast<off_t>(at));
    });
}

}  // namespace platform
}  // namespace dudozivo
