// Helpers shared by the tests: temporary directories, file contents as byte
// strings, test data built on the spot, and running a built program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_system.hpp"

namespace testing_support {

using Bytes = std::string;  // raw bytes; may hold zeros

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

void write_file(const std::string& path, const Bytes& bytes);
std::optional<Bytes> read_file(const std::string& path);

// Deterministic pseudo-random bytes.
Bytes random_bytes(std::size_t n, std::uint32_t seed);
// An iNES image: the 16-byte header with the two counts, then the PRG and CHR
// areas filled from the seed, then `trailing` more bytes.
Bytes ines_image(unsigned prg_count, unsigned chr_count, std::uint32_t seed, std::size_t trailing = 0);
Bytes le32(std::uint32_t v);
// The bytes of one image entry, written out from the format's layout: the
// magic 70 41 17 04, the name and extension fields, the size, the data and
// zero fill to a multiple of four.
Bytes entry_bytes(const std::string& name, const std::string& ext, const Bytes& data);
// The end record: 17 04 70 41 and forty zero bytes.
Bytes end_record();

// How the program's standard output is set up: captured; closed; /dev/full;
// a pipe whose reader is gone before the program starts; or a reader that
// takes the first line, as `| head -n 1` does, and then closes the pipe.
// The lines the programs print, written out from their documented forms.
inline const std::string BANNER = "\ndudozivo Ver.0.3\n";  // the packer's first two lines
std::string hex8(std::uint32_t v);  // eight upper-case hexadecimal digits
// "P:XXXXXXXX C:XXXXXXXX", as both programs print the checksum pair.
std::string checksum_column(std::uint32_t p = 0, std::uint32_t c = 0);
// The packer's report line for an input: name padded to 32, ext to 4.
std::string join(const std::string& name, const std::string& ext, std::uint32_t p = 0, std::uint32_t c = 0);
std::string done(const std::string& out);
// The text with every line end written as CR LF, as a Windows console
// program's C runtime writes it.
std::string crlf(const std::string& text);

enum class Stdout { capture, closed, dev_full, broken_pipe, first_line };

struct RunOptions {
    std::string cwd;                  // working directory of the program; empty: unchanged
    Stdout stdout_mode = Stdout::capture;
    bool close_stderr = false;
    std::optional<unsigned> run_as_uid;  // drop to this uid (and its gid) first
    std::optional<std::uint64_t> file_size_limit;  // RLIMIT_FSIZE in bytes; writes past it fail
    std::optional<std::uint64_t> address_space_limit;  // RLIMIT_AS in bytes; larger allocations fail
    std::vector<std::string> env;     // "NAME=value" entries added to the program's environment
    unsigned timeout_seconds = 60;    // four times as long under valgrind
};

struct RunResult {
    int status = -1;        // exit status, or 128 + signal
    bool timed_out = false;
    std::string out;        // standard output
    std::string err;        // error stream
    long max_rss_kib = 0;   // the program's peak resident memory (ru_maxrss of wait4), in KiB
};

// Runs exe with the given arguments (argv[0] is exe itself).
//
// With DUDOZIVO_TEST_VALGRIND set (to anything but 0) in the environment,
// the program runs under valgrind's memcheck, which reports on its own
// descriptor, not on the program's error stream: any memory error, definite
// leak or descriptor left open by the program then fails the calling test.
RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// True when run_program wraps the programs in valgrind.
bool under_valgrind();

// True when run_program starts the programs under an emulator
// (qemu-user), whose own memory then counts in theirs: when the build
// starts them through its cross-compiling emulator, or when this process
// itself runs under one (its children, built alike, do too).
bool under_emulator();
// True when the build starts the programs through its emulator.
bool emulator_configured();
// True when /proc shows this process running under qemu-user: the emulator
// shows a program its own mappings under /proc/self/maps, but
// /proc/thread-self/maps names the emulator's files, while natively both
// name the same ones.
bool emulated_as_proc_shows();

// Why a run's peak resident memory (RunResult::max_rss_kib) is not the
// program's own here, or null when it is: under an emulator the figure is
// the emulator's (its translated code grows with the run, and it may not
// pass advice such as MADV_DONTNEED on); under valgrind it is valgrind's;
// a sanitized build keeps freed memory in quarantine, and the sanitized
// test forks its children large.
const char* resident_memory_not_the_programs();
// Expects the run's peak resident memory under idle's (a run that does
// nothing, such as --version, from the same state) plus more_kib, where
// the figures are the program's own; prints both either way. Every bound
// on resident memory goes through these two, never through the figures.
void expect_resident_within(const RunResult& run, const RunResult& idle, long more_kib, const std::string& what);
// Expects the peak resident memory of every child waited for so far
// (RUSAGE_CHILDREN) under bound_kib, where it is the programs' own.
void expect_children_resident_below(long bound_kib, const std::string& what);

// CRC-32 computed bit by bit from the polynomial alone: the reference that
// the program's checksums are compared with.
std::uint32_t reference_crc32(const Bytes& bytes);

// Success when got == want; otherwise a short report (both lengths, the
// first byte that differs and a few bytes from there of each, escaped), so
// that outputs of megabytes never make a diff of their own size:
// EXPECT_TRUE(same_bytes(r.out, listing)) << "the listing".
::testing::AssertionResult same_bytes(const Bytes& got, const Bytes& want);

// Descriptors open in this process right now.
int count_open_descriptors();

}  // namespace testing_support
