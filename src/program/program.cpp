#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "program.hpp"

namespace dudozivo {
namespace {

// The error number of the first write to standard output that failed; 0
// while none has. Standard output is process-wide, so is this.
int first_stdout_error = 0;

void note_stdout_result(int result) {
    if (result < 0 && first_stdout_error == 0) first_stdout_error = errno != 0 ? errno : last_write_error();
}

}  // namespace

void print_out(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    errno = 0;
    note_stdout_result(std::vprintf(format, args));
    va_end(args);
}

void put_out(const char* text) {
    errno = 0;
    note_stdout_result(std::fputs(text, stdout));
}

int finish_program(const StartUp& start_up, int status) {
    errno = 0;
    note_stdout_result(std::fflush(stdout));
    // A failure that left no error number behind (the C library may not
    // say which write failed) still counts.
    if (first_stdout_error == 0 && std::ferror(stdout)) first_stdout_error = last_write_error();
    if (start_up.stdout_missing) first_stdout_error = EBADF;
    if (first_stdout_error == 0) return status;
    report_file_error("stdout", first_stdout_error);
    return status == 0 ? 1 : status;
}

void report_file_error(const char* path, int err) {
    // stderr is unbuffered: one fprintf gives the whole line in one write.
    if (path == nullptr || path[0] == '\0') {
        std::fprintf(stderr, "%s\n", std::strerror(err));
    } else {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(err));
    }
}

}  // namespace dudozivo
