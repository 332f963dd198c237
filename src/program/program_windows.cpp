// Start-up on Windows. Windows has no SIGPIPE: a write to a pipe whose
// reader is gone fails, and the end of the run reports it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cerrno>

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

int last_write_error() {
    // The C runtime leaves errno unset when a pipe's reader is gone, but
    // Windows still holds the reason.
    const DWORD error = GetLastError();
    return error != 0 ? errno_for_windows_error(error) : EIO;
}

int errno_for_windows_error(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_NO_MORE_FILES:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_NOT_READY:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_DRIVE_LOCKED:
            return EACCES;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_INVALID_HANDLE: return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED:
            return EPIPE;
        case ERROR_FILE_TOO_LARGE: return EFBIG;
        default: return EINVAL;  // ERROR_INVALID_NAME among others: a '*' in a file name
    }
}

}  // namespace dudozivo
