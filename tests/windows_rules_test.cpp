// The Windows build's rules that need Windows' own headers: the errno value
// for each error code that the program layer meets, whose text the user
// reads. Built by the Windows cross build beside the tool, and run under
// Wine by wine_test; prints each row that differs and the number of rows,
// and exits 1 when a row differs.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "program/program.hpp"

namespace {

struct Row {
    unsigned long error;
    const char* name;
    int errno_value;
};

#define ROW(error, value) {error, #error, value}

const Row rows[] = {
    ROW(ERROR_FILE_NOT_FOUND, ENOENT),
    ROW(ERROR_PATH_NOT_FOUND, ENOENT),
    ROW(ERROR_INVALID_DRIVE, ENOENT),
    ROW(ERROR_BAD_NETPATH, ENOENT),
    ROW(ERROR_FILENAME_EXCED_RANGE, ENOENT),
    ROW(ERROR_ACCESS_DENIED, EACCES),
    ROW(ERROR_SHARING_VIOLATION, EACCES),
    ROW(ERROR_LOCK_VIOLATION, EACCES),
    ROW(ERROR_WRITE_PROTECT, EACCES),
    ROW(ERROR_TOO_MANY_OPEN_FILES, EMFILE),
    ROW(ERROR_INVALID_HANDLE, EBADF),
    ROW(ERROR_NOT_ENOUGH_MEMORY, ENOMEM),
    ROW(ERROR_OUTOFMEMORY, ENOMEM),
    ROW(ERROR_FILE_EXISTS, EEXIST),
    ROW(ERROR_ALREADY_EXISTS, EEXIST),
    ROW(ERROR_DISK_FULL, ENOSPC),
    ROW(ERROR_HANDLE_DISK_FULL, ENOSPC),
    // A pipe whose reader is gone: Windows says ERROR_NO_DATA, Wine
    // ERROR_PIPE_NOT_CONNECTED, and a pipe closed at both ends
    // ERROR_BROKEN_PIPE; all three are "Broken pipe".
    ROW(ERROR_BROKEN_PIPE, EPIPE),
    ROW(ERROR_NO_DATA, EPIPE),
    ROW(ERROR_PIPE_NOT_CONNECTED, EPIPE),
    ROW(ERROR_FILE_TOO_LARGE, EFBIG),
    // A '*' in a file name, and whatever else has no errno of its own.
    ROW(ERROR_INVALID_NAME, EINVAL),
    ROW(ERROR_INVALID_PARAMETER, EINVAL),
};

}  // namespace

int main() {
    int differ = 0;
    for (const Row& row : rows) {
        const int got = dudozivo::errno_for_windows_error(row.error);
        if (got == row.errno_value) continue;
        ++differ;
        std::printf("%s (%lu): %s, not %s\n", row.name, row.error, std::strerror(got), std::strerror(row.errno_value));
    }
    std::printf("%d of %d error codes differ\n", differ, static_cast<int>(sizeof rows / sizeof rows[0]));
    return differ == 0 ? 0 : 1;
}
