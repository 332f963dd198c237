// What both programs need from the system: start-up, the console lines on
// standard output and the exit status, the error line, files opened with
// the checks the tools make, directories to extract into, and the rules of
// Windows names. program_posix.cpp and program_windows.cpp implement the
// platform's part; nothing above this layer tells the platforms apart.
// Every file operation reports failure by its result and leaves the reason
// in errno; none of them writes an error line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// printf-style checking of the output functions' formats; MinGW-w64 builds
// with the C99 conversions (%zu), which its default archetype does not know.
#if defined(__MINGW32__)
#define DUDOZIVO_PRINTF_LIKE __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
#define DUDOZIVO_PRINTF_LIKE __attribute__((format(printf, 1, 2)))
#else
#define DUDOZIVO_PRINTF_LIKE
#endif

namespace dudozivo {

// ---- start-up, standard output and the exit status -----------------------

struct StartUp {
    bool stdout_missing = false;  // the process was started without a standard output
};

// Prepares the process before the run. On POSIX a closed standard
// descriptor is held by /dev/null, since the next open would hand it out
// again and console lines would then land in the image or an extracted
// file; and a reader that closes a pipe early must not kill the run, whose
// product is a file, so SIGPIPE is ignored and the failed write is reported
// at the end instead. On Windows it checks that a standard output exists.
StartUp start_program();

// printf and fputs to standard output. The first failed write is
// remembered with its error number, so that the end of the run can say why
// lines were lost.
DUDOZIVO_PRINTF_LIKE void print_out(const char* format, ...);
void put_out(const char* text);

// Writes out what standard output holds (a failure is remembered as above).
void flush_out();

// Flushes standard output. When anything written to it was lost, or there
// was none, writes "stdout: text" once and returns at least 1; otherwise
// returns status unchanged.
int finish_program(const StartUp& start_up, int status);

// Clears what tells why a write fails, before one to standard output.
void begin_stdout_write();

// The error number for a failed write to standard output: what the
// platform knows of it (on Windows the system's own error, which the C
// runtime may have turned into EINVAL), else errno, else EIO.
int last_write_error();

// Writes the error line "path: text" (the text alone for a null or empty
// path) for the error number err, at once and unbuffered.
void report_file_error(const char* path, int err);

// Writes the error line for an argument that stood for a character the
// ANSI code page lacks (Windows): "name: the name holds a character that
// the ANSI code page cannot represent", with a '?' in its place.
void report_unrepresentable_name(const char* name);

// The same, after writing out what standard output holds, so that the line
// stands in its place when both streams go to one terminal or file.
void report_file_error_in_order(const char* path, int err);

// ---- files ---------------------------------------------------------------

namespace platform {

// An open file (a descriptor or a Windows handle).
struct File {
    std::intptr_t value = -1;
    bool is_open() const { return value != -1; }
};

// Opens an existing file for reading, without blocking on FIFOs or devices,
// and accepts it only when it is a regular file of at most max_size bytes:
// EISDIR for a directory, EINVAL for anything else that is no regular file
// (on Windows every name that maps to a device, unopened), EFBIG for one
// that is too large. On success *size is its length.
File open_regular_for_read(const char* path, std::uint64_t max_size, std::uint64_t* size);

// Reads up to n bytes, stopping early only at the end of the file or on an
// error; returns the count read, or -1 on an error.
std::int64_t read_up_to(File f, unsigned char* buffer, std::size_t n);

// Opens for writing, creating the file if it is missing: emptied first, or
// with every write landing at the current end when append is set. On
// Windows a name that maps to a device is refused unopened (EINVAL), but for
// the bare name NUL, which throws the output away as /dev/null does.
File open_for_write(const char* path, bool append);

// Opens an existing file for appending, as open_for_write does, but never
// creates one: a file that is gone fails with ENOENT. Where opening another
// file could block or act (a FIFO, a device: on POSIX), the path is first
// looked up, and one that leads to a file other than `expected` (its device,
// file number and kind) fails unopened as one that is gone; the caller
// still checks the file it got.
struct FileState;
File open_existing_for_append(const char* path, const FileState& expected);

// Writes n bytes and then fill zero bytes (fill < 4); false on any failure,
// a short write on a full disk included.
bool write_padded(File f, const unsigned char* bytes, std::size_t n, std::size_t fill);

// Copies up to n bytes from the input's position to the end of the output
// (opened for appending), within the kernel where the platform can, so the
// bytes never pass through the program; `buffer` (`size` bytes) carries
// them where it cannot. `copied` is less than n only when the input ended
// first or a side failed; errno then says why.
struct CopyResult {
    std::uint64_t copied = 0;
    bool input_failed = false;
    bool output_failed = false;
};
CopyResult copy_to_end(File in, File out, std::uint64_t n, unsigned char* buffer, std::size_t size);

// The same through the buffer alone: what a platform without a copy in
// the kernel uses.
CopyResult copy_through_buffer(File in, File out, std::uint64_t n, unsigned char* buffer, std::size_t size);

// Cuts the file opened for writing (appending included) to its first length
// bytes; false when it cannot be cut (no regular file, or an error).
bool truncate_file(File f, std::uint64_t length);

// Closes the file; false when the close reports an error (data that did not
// reach the disk).
bool close_file(File f);

// Which file a handle is open on, and its length. `known` is false where
// the platform cannot tell (a device); `regular` is true for a regular
// file, whose length is meaningful.
struct FileState {
    bool known = false;
    bool regular = false;
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t length = 0;
};
FileState state_of(File f);

// True when both paths name existing files and these are one and the same
// (hard links, symbolic links and other spellings included). Where the
// platform cannot tell for sure, they are not the same.
bool same_existing_file(const char* a, const char* b);

// Which standard stream the existing file that path names is open as:
// writing there would mix the file's bytes into the console lines. The
// device that throws everything away (/dev/null, NUL) is none.
enum class StandardStream { none, output, error };
StandardStream standard_stream_named(const char* path);

// A scratch file for the run's own use: opened for reading and writing in
// binary mode, with no name left behind (it goes when it is closed or the
// process ends). It lies in TMPDIR (else /tmp) on POSIX, in the user's
// temporary folder (TMP, TEMP) on Windows. Null when none can be made.
std::FILE* open_scratch_file();

// Moves the scratch file's position to `offset`, of any size the file
// system takes; false when it cannot.
bool seek_scratch_file(std::FILE* f, std::uint64_t offset);

}  // namespace platform

// ---- an image read in pieces ---------------------------------------------

namespace platform {

// Reads the n bytes of the open file from `offset` on (any 64-bit offset)
// into buffer, stopping early only at the end of the file: the count read,
// or -1 with errno set. The file's position is not to be relied on after.
std::int64_t read_at(File f, std::uint64_t offset, unsigned char* buffer, std::size_t n);

// The file will be read mostly front to back: the system may read ahead of
// the reads in larger steps. Only a hint.
void read_ahead(File f);

// A job beside the run on a second thread, where the system has threads:
// job(context) runs there until it returns, while the caller goes on. False,
// with nothing started, where no thread can be made, and always in the page
// and on Windows, where the programs run on one thread. One job at a time;
// it must return soon once *stop is set. end_beside() sets *stop and waits
// for the job to return, and so does the program's exit, whichever way the
// run ends (std::exit on a failed read included), so that the job never
// outlives the memory and the file it reads.
using Job = void (*)(void* context);
bool start_beside(Job job, void* context, std::atomic<bool>* stop);
void end_beside();

// The CPUs the program may run on, at least 1; and the one the calling
// thread runs on now, or -1 where the system does not tell.
unsigned cpus_to_run_on();
int current_cpu();

// For a thread that polls another: gives the CPU to a thread that is ready
// to run, if any; and sleeps for about `microseconds`.
void yield_cpu();
void nap(unsigned microseconds);

// Ends the run at once, for an image that could no longer be read as its
// length promised (it was cut after it was opened, or the disk failed):
// writes out what standard output holds, writes the error line
// "path: text" for err and exits with status 1.
[[noreturn]] void end_run_on_image_fault(const char* path, int err);

}  // namespace platform

// A regular file read whole, or why not.
enum class WholeRead {
    read,     // `bytes` holds `length` bytes, at least one
    empty,    // the file is empty: no bytes, no error
    refused,  // it could not be opened, accepted or read: `error` says why
};
struct FreeBytes {
    void operator()(unsigned char* p) const;
};
struct WholeFile {
    WholeRead outcome = WholeRead::refused;
    int error = 0;  // the errno value, for refused
    std::uint64_t length = 0;
    std::unique_ptr<unsigned char[], FreeBytes> bytes;
};

// Reads a regular file of at most max_size bytes whole. A file that yields
// fewer bytes than its length (it shrank since) is refused with EIO, so its
// missing bytes are never taken for zeros. A null or empty path names no
// file (ENOENT).
WholeFile read_whole(const char* path, std::uint64_t max_size);

// ---- directories to extract into -----------------------------------------

namespace platform {

// An open directory. A type of its own, so that it can never be closed or
// written as a file.
struct Directory {
    std::intptr_t value = -1;
    bool is_open() const { return value != -1; }
};

// Opens the directory for creating files in it, making it first (one level)
// when it does not exist.
Directory open_directory(const char* path);

// Creates the file `name` inside the directory for writing. It fails with
// EEXIST when anything of that name is there, and never follows a symbolic
// link. With replace, an existing entry that is no directory is removed
// first (a symbolic link itself, never its target; a hard link without
// touching the other names of its file).
File create_in_directory(Directory dir, const char* name, bool replace);

// Removes the file `name` from the directory (a file left half written).
bool remove_in_directory(Directory dir, const char* name);

bool close_directory(Directory dir);

// The separator that joins the directory path `dir` and a file name in the
// paths of error lines, or '\0' when dir already ends in one.
char separator_after(const char* dir);

// Why this platform would not create the file name as a plain file in a
// directory, beyond the rules that hold everywhere (no path separator, no
// control byte, not "." or ".."): null when it would.
const char* file_name_reason(const char* file_name);

}  // namespace platform

// ---- the rules of Windows names, pure, so that they are tested anywhere --

// True when Windows maps the last component of the path to a device: CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9 and LPT0-LPT9 (also with the
// superscript digits 1, 2 and 3 of the ANSI code page), in any case,
// whatever follows the first dot, with spaces before that dot or a colon
// after the name.
bool is_windows_device_name(const char* path);

// Why Windows would not create the file name (name.ext) as a plain file in
// a directory: null when it would. Refused are ':' (a drive or an alternate
// data stream), the characters < > " | ? *, a last character '.' or ' '
// (which Windows drops), and the device names above.
const char* windows_file_name_reason(const char* file_name);

// Windows only: the errno value for a code of GetLastError (a DWORD), for
// the C runtime's error texts.
int errno_for_windows_error(unsigned long error);

}  // namespace dudozivo
