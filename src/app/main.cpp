// Entry point on POSIX systems: the shell has already expanded any patterns,
// so the argument vector is used exactly as it arrives.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "console.hpp"
#include "image.hpp"
#include "run.hpp"

namespace {

// A closed standard descriptor would be handed out again by the next open,
// and console lines would then land inside the image. Each one found closed
// is held by /dev/null instead; returns whether standard output was closed.
bool hold_closed_standard_descriptors() {
    bool stdout_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) stdout_closed = true;
        const int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (held >= 0 && held != fd) ::close(held);  // cannot happen: fd was the lowest free
    }
    return stdout_closed;
}

}  // namespace

int main(int argc, char** argv) {
    const bool stdout_closed = hold_closed_standard_descriptors();
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
    int status = dudozivo::run(args);
    int err = EBADF;
    if (!dudozivo::flush_console(&err) || stdout_closed) {
        dudozivo::report_file_error("stdout", err);
        status = 1;
    }
    return status;
}
