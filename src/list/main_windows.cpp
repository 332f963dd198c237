// Entry point of the lister on Windows. It takes one image path and a few
// options, so the C runtime's own splitting of the command line serves; its
// wildcard expansion is switched off, so that a path stays as it was
// written. Console lines go through the C runtime's text mode (CR LF); the
// image and the extracted files are read and written as raw handles.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <span>

#include "image.hpp"
#include "listing.hpp"

// Keeps the MinGW-w64 start-up from expanding wildcards in the vector.
extern "C" {
int _dowildcard = 0;
}

int main(int argc, char** argv) {
    // A process started without a standard output has nothing to show its
    // lines on; it must not end as if they had been read.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool stdout_missing = out == nullptr || out == INVALID_HANDLE_VALUE;

    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
    int status = dudozivo::run_list(args);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || stdout_missing) {
        dudozivo::report_file_error("stdout", stdout_missing ? EBADF : (errno != 0 ? errno : EIO));
        if (status == dudozivo::LIST_OK) status = dudozivo::LIST_FAILED;
    }
    return status;
}
