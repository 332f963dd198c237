// Entry point of the lister on POSIX systems.
#include <cerrno>
#include <cstdio>
#include <span>

#include "image.hpp"
#include "listing.hpp"

int main(int argc, char** argv) {
    const bool stdout_closed = dudozivo::hold_closed_standard_descriptors();
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
    int status = dudozivo::run_list(args);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || stdout_closed) {
        dudozivo::report_file_error("stdout", errno != 0 ? errno : (stdout_closed ? EBADF : EIO));
        if (status == dudozivo::LIST_OK) status = dudozivo::LIST_FAILED;
    }
    return status;
}
