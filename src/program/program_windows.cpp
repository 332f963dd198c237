// Start-up on Windows. Windows has no SIGPIPE: a write to a pipe whose
// reader is gone fails, and the end of the run reports it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "program.hpp"

// Keeps the MinGW-w64 start-up from expanding wildcards in the C runtime's
// argument vector: the packer splits and expands the raw command line
// itself, and the lister takes its paths as they were written.
extern "C" {
int _dowildcard = 0;
}

namespace dudozivo {

StartUp start_program() {
    // A process started without a standard output has nothing to show its
    // lines on; it must not end as if they had been read. Files are opened
    // as handles, never as C runtime descriptors, so a missing standard
    // output is never handed on to a file.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    StartUp start_up;
    start_up.stdout_missing = out == nullptr || out == INVALID_HANDLE_VALUE;
    return start_up;
}

}  // namespace dudozivo
