// Entry point of the lister on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <span>

#include "image.hpp"
#include "listing.hpp"

namespace {

// A closed standard descriptor would be handed out again by the next open,
// and listing lines would then land inside an extracted file. Each one found
// closed is held by /dev/null instead; returns whether standard output was.
bool hold_closed_standard_descriptors() {
    bool stdout_closed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) stdout_closed = true;
        const int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (held >= 0 && held != fd) ::close(held);
    }
    return stdout_closed;
}

}  // namespace

int main(int argc, char** argv) {
    const bool stdout_closed = hold_closed_standard_descriptors();
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
    int status = dudozivo::run_list(args);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || stdout_closed) {
        dudozivo::report_file_error("stdout", errno != 0 ? errno : (stdout_closed ? EBADF : EIO));
        if (status == dudozivo::LIST_OK) status = dudozivo::LIST_FAILED;
    }
    return status;
}
