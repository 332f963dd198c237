// Start-up on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "program.hpp"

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

// The C library sets errno on every failed write.
int last_write_error() { return EIO; }

}  // namespace dudozivo
