// Entry point on POSIX systems: the shell has already expanded any patterns,
// so the argument vector is used exactly as it arrives.
#include <cerrno>
#include <span>

#include "console.hpp"
#include "image.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
    const bool stdout_closed = dudozivo::hold_closed_standard_descriptors();
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
    int status = dudozivo::run(args);
    int err = EBADF;
    if (!dudozivo::flush_console(&err) || stdout_closed) {
        dudozivo::report_file_error("stdout", err);
        status = 1;
    }
    return status;
}
