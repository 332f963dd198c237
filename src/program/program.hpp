// What both programs need from the system around their run: start-up, the
// console lines on standard output, the error line, and the exit status
// once standard output is finished. One file per platform implements the
// start-up; the rest is the same everywhere.
#pragma once

namespace dudozivo {

// What start-up found.
struct StartUp {
    bool stdout_missing = false;  // the process was started without a standard output
};

// Prepares the process before the run. On POSIX a closed standard
// descriptor is held by /dev/null, since the next open would hand it out
// again and console lines would then land in the image or an extracted
// file; and a reader that closes a pipe early must not kill the run, whose
// product is a file, so SIGPIPE is ignored and the failed write is
// reported at the end instead. On Windows it checks that a standard output
// handle exists.
StartUp start_program();

// printf to standard output. The first failed write is remembered with its
// error number, so that the end of the run reports why lines were lost.
[[gnu::format(printf, 1, 2)]] void print_out(const char* format, ...);
void put_out(const char* text);

// Flushes standard output. When anything written to it was lost, or there
// was none, writes "stdout: text" once and returns at least 1; otherwise
// returns status unchanged.
int finish_program(const StartUp& start_up, int status);

// Writes the error line "path: text" (the text alone for a null or empty
// path) for the error number err, at once and unbuffered.
void report_file_error(const char* path, int err);

// The error number for a failed write to standard output that left errno
// unset: what the platform knows of it, or EIO.
int last_write_error();

// Windows only: the errno value for a code of GetLastError (a DWORD), for
// the C runtime's error texts.
int errno_for_windows_error(unsigned long error);

}  // namespace dudozivo
