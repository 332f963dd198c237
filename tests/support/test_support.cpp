/*
 * Gives tests scratch directories, builds their binary inputs and expected output text, and runs a
 * built program as a child process to collect what it did. The runner assembles a command line,
 * wrapped in valgrind or an emulator where configured, forks, sets up the child's descriptors,
 * identity and limits, then drains the pipes until they end or a deadline passes. Its result
 * carries the peak memory that the two resident-memory checks judge, both of which first ask
 * whether the figure belongs to the program at all. The remaining helpers build or compare bytes
 * and keep no shared state.
 */
#include "test_support.hpp"
#include "test_system.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <cerrno>

namespace testing_support {

namespace fs = std::filesystem;

// mkdtemp replaces the six X characters inside tmpl itself, so the string is the real directory
// name only after the call succeeds.
TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "dudozivo-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// Works through error codes throughout, since a destructor that throws during a failing test would
// end the process.
TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only or unreadable entries behind; open them up first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Runs before the iterator advances, so a directory gets its owner bits back before the
        // walk tries to enter it. Links are left alone because permissions follows them and would
        // change the target, which may lie outside the directory.
        if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives nullopt, while an empty one gives an empty string, so callers
// can tell the two apart.
std::optional<Bytes> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    Bytes out(n, '\0');
    // The seed has 32 bits and so changes only the lower half of this constant. The state
    // therefore never starts at zero, a value the shifts and xors below could not leave.
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 56);
    }
    return out;
}

// Each count takes one header byte but sizes the data in full, so the two agree only up to 255.
// Counts of 2 and 1 with nothing trailing give 16 + 32768 + 8192 = 40976 bytes.
Bytes ines_image(unsigned prg_count, unsigned chr_count, std::uint32_t seed, std::size_t trailing) {
    Bytes rom = "NES\x1a";
    rom += static_cast<char>(prg_count);
    rom += static_cast<char>(chr_count);
    rom += Bytes(10, '\0');
    rom += random_bytes(prg_count * 16384u + chr_count * 8192u + trailing, seed);
    return rom;
}

Bytes le32(std::uint32_t v) {
    Bytes out(4, '\0');
    // The cast keeps the low eight bits of each shift, least significant byte first: 0x01020304
    // becomes 04 03 02 01, whatever the host's byte order.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
    return out;
}

Bytes entry_bytes(const std::string& name, const std::string& ext, const Bytes& data) {
    // Cutting to 31 before growing to 32 leaves at least one zero at the end of the field, even
    // for a longer name. The extension is handled the same way, with 3 and 4.
    Bytes name_field = name.substr(0, 31);
    name_field.resize(32, '\0');
    Bytes ext_field = ext.substr(0, 3);
    ext_field.resize(4, '\0');
    Bytes out = Bytes("\x70\x41\x17\x04", 4) + name_field + ext_field +
                le32(static_cast<std::uint32_t>(data.size())) + data;
    // The fields before the data take 4 + 32 + 4 + 4 = 44 bytes, already a multiple of four, so
    // only the data's size matters. Five data bytes get 3 zeros; for eight, the outer remainder
    // turns 4 into 0.
    out.resize(out.size() + (4 - data.size() % 4) % 4, '\0');
    return out;
}

Bytes end_record() { return Bytes("\x17\x04\x70\x41", 4) + Bytes(40, '\0'); }

// An empty value counts as off, just as "0" does.
bool under_valgrind() {
    const char* v = std::getenv("DUDOZIVO_TEST_VALGRIND");
    return v != nullptr && v[0] != '\0' && std::string(v) != "0";
}

bool emulator_configured() {
#ifdef DUDOZIVO_TEST_EMULATOR
    return true;
#else
    return false;
#endif
}

namespace {

// The files named in a maps listing of /proc.
std::set<std::string> mapped_files(const char* maps) {
    std::ifstream in(maps);
    std::set<std::string> files;
    std::string line;
    while (std::getline(in, line)) {
        // A path is taken from the first slash to the end of the line. Mappings without one, such
        // as the heap or anonymous memory, are skipped, and the set folds a file's several
        // mappings into one.
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos) files.insert(line.substr(slash));
    }
    return files;
}

}  // namespace

bool emulated_as_proc_shows() {
    const std::set<std::string> thread = mapped_files("/proc/thread-self/maps");
    // A listing that cannot be opened reads as empty, and an empty one counts as no emulator
    // rather than as a difference.
    return !thread.empty() && thread != mapped_files("/proc/self/maps");
}

bool under_emulator() { return emulator_configured() || emulated_as_proc_shows(); }

const char* resident_memory_not_the_programs() {
#ifdef DUDOZIVO_TOOL_SANITIZED
    return "a sanitized build: its quarantine and the forked test process count in the figure";
#else
    if (under_emulator()) return "under an emulator: the figure is the emulator's";
    if (under_valgrind()) return "under valgrind: the figure is valgrind's";
    return nullptr;
#endif
}

void expect_resident_within(const RunResult& run, const RunResult& idle, long more_kib, const std::string& what) {
    std::printf("peak resident memory, %s: %ld KiB (%ld KiB for nothing)\n", what.c_str(), run.max_rss_kib,
                idle.max_rss_kib);
    if (const char* why = resident_memory_not_the_programs(); why != nullptr) {
        std::printf("  not bounded here: %s\n", why);
        return;
    }
    // Takes the idle run as the baseline, so more_kib bounds only what the work itself added.
    EXPECT_LT(run.max_rss_kib, idle.max_rss_kib + more_kib) << "KiB resident at the peak, " << what << "; "
                                                          << idle.max_rss_kib << " for nothing";
}

void expect_children_resident_below(long bound_kib, const std::string& what) {
    rusage usage{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    std::printf("peak resident memory, %s: %ld KiB\n", what.c_str(), max_rss_kib(usage));
    if (const char* why = resident_memory_not_the_programs(); why != nullptr) {
        std::printf("  not bounded here: %s\n", why);
        return;
    }
    // For waited-for children the kernel reports the largest single one, not a sum, and the figure
    // never falls. A large child from an earlier test in this process therefore counts against
    // this bound too.
    EXPECT_LT(max_rss_kib(usage), bound_kib) << "KiB resident at the peak, " << what;
}

namespace {

// The descriptor on which valgrind writes its report, in the program.
constexpr int VALGRIND_LOG_FD = 3;

// What valgrind found, with its process prefixes removed; empty when it
// found nothing. The list of descriptors open at exit is left out as long as
// every one of them was inherited, not opened by the program.
std::string valgrind_findings(const std::string& log) {
    std::istringstream in(log);
    std::string line, findings, pending;
    while (std::getline(in, line)) {
        if (line.rfind("==", 0) == 0) {
            // Searching from index 2 skips the opening signs: "==123== Invalid read" becomes
            // "Invalid read". A bare "==123==" has no closing "== " with its space and becomes
            // empty, to be skipped below.
            const auto end = line.find("== ", 2);
            line = end == std::string::npos ? std::string() : line.substr(end + 3);
        }
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        if (line.rfind("FILE DESCRIPTORS:", 0) == 0) continue;
        if (line.rfind("Open file descriptor ", 0) == 0 || line.rfind("Open AF_", 0) == 0) {
            // A second heading with no inherited mark in between means the previous descriptor was
            // the program's own, so it is reported.
            findings += pending;
            pending = line + "\n";  // kept only if no "<inherited from parent>" follows
            continue;
        }
        if (line.find("<inherited from parent>") != std::string::npos) {
            pending.clear();
            continue;
        }
        findings += pending + line + "\n";
        pending.clear();
    }
    // A heading on the last line has nothing after it to clear it, so it counts as a finding.
    return findings + pending;
}

}  // namespace

// Setup failures in the child end it with 126 and a failed exec with 127, so these reach the
// caller as ordinary exit statuses, not exceptions. Only a failed pipe or fork throws.
RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const RunOptions& options) {
    const bool valgrind = under_valgrind();
    std::vector<std::string> words;
    if (valgrind) {
        // Quiet mode keeps the report of a clean run empty, so any text left after filtering is a
        // finding. The exit code 99 marks errors through the status as well.
        words = {"valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
                 "--errors-for-leak-kinds=definite", "--track-fds=yes", "--vgdb=no", "-q",
                 "--log-fd=" + std::to_string(VALGRIND_LOG_FD)};
    }
#ifdef DUDOZIVO_TEST_EMULATOR
    // A cross build's programs run under its qemu-user emulator (the words
    // of DUDOZIVO_TEST_EMULATOR, one space between two). The environment
    // entries go to the program through qemu's -E, so that a preloaded
    // library reaches the program and not qemu itself.
    std::stringstream emulator(DUDOZIVO_TEST_EMULATOR);
    for (std::string word; emulator >> word;) words.push_back(word);
    for (const auto& entry : options.env) {
        words.push_back("-E");
        words.push_back(entry);
    }
    // Left empty because the entries already went onto the command line; the child's setenv loop
    // then has nothing to do.
    const std::vector<std::string> env_entries;
#else
    const std::vector<std::string>& env_entries = options.env;
#endif
    words.push_back(exe);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in words, which must not change or grow from here until
    // the exec.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // Pipes rather than files capture the streams, so that a file size limit
    // set for the program does not cut them.
    int out_pipe[2], err_pipe[2], log_pipe[2] = {-1, -1};
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0 || (valgrind && ::pipe(log_pipe) != 0)) {
        throw std::runtime_error("pipe failed");
    }

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (options.stdout_mode == Stdout::dev_full) {
            const int full = ::open("/dev/full", O_WRONLY);
            if (full < 0) ::_exit(126);
            ::dup2(full, 1);
        } else if (options.stdout_mode == Stdout::broken_pipe) {
            int gone[2];
            if (::pipe(gone) != 0) ::_exit(126);
            ::close(gone[0]);
            ::dup2(gone[1], 1);
        } else {
            ::dup2(out_pipe[1], 1);
        }
        ::dup2(err_pipe[1], 2);
        // A shell starts its commands with the default action for SIGPIPE,
        // whatever the test process does with it.
        ::signal(SIGPIPE, SIG_DFL);
        // Closing comes after the redirections above, which would otherwise open the descriptor
        // again.
        if (options.stdout_mode == Stdout::closed) ::close(1);
        if (options.close_stderr) ::close(2);
        // dup returns the lowest free number, which may be 1 or 2 if that stream was just closed.
        // Moving the copy to descriptor 3 and closing it below leaves the stream closed again.
        const int log = valgrind ? ::dup(log_pipe[1]) : -1;
        // Only the three standard descriptors reach the program (and
        // valgrind's report descriptor, which it keeps to itself).
        for (int fd = 3; fd < 1024; ++fd) {
            // This also drops the child's copies of the pipes' read ends. If one survived, a
            // program writing after its reader had closed would never see a broken pipe.
            if (fd != log) ::close(fd);
        }
        if (valgrind && (::dup2(log, VALGRIND_LOG_FD) < 0 || (log != VALGRIND_LOG_FD && ::close(log) != 0))) {
            ::_exit(126);
        }
        for (const auto& entry : env_entries) {
            const auto eq = entry.find('=');
            if (eq == std::string::npos ||
                ::setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1) != 0) {
                ::_exit(126);
            }
        }
        // Happens before the change of user, so the directory is entered with the test process's
        // own rights.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        if (options.run_as_uid) {
            // The group goes first, because after giving up root the process may no longer change
            // it.
            if (::setgid(*options.run_as_uid) != 0 || ::setuid(*options.run_as_uid) != 0) ::_exit(126);
        }
        if (options.file_size_limit) {
            // A write past the limit then fails with EFBIG instead of killing the program.
            ::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limits are equal, so an unprivileged program cannot raise its own
            // limit again.
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        if (options.address_space_limit) {
            const rlimit limit{*options.address_space_limit, *options.address_space_limit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // With the parent's write ends closed, a pipe reports its end once the program's side is
    // closed, and that is what finishes the loop below.
    if (valgrind) ::close(log_pipe[1]);

    RunResult result;
    std::string log;
    // The default of 60 seconds becomes 240 under valgrind.
    const unsigned timeout = options.timeout_seconds * (valgrind ? 4 : 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    // Without valgrind the third descriptor is -1 and watched is 2, so the log slot is never
    // polled.
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {log_pipe[0], POLLIN, 0}};
    std::string* sinks[3] = {&result.out, &result.err, &log};
    const int watched = valgrind ? 3 : 2;
    int open_pipes = watched;
    while (open_pipes > 0) {
        // Recomputed on each pass, so a program that keeps producing output cannot push the
        // deadline back.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        if (::poll(fds, watched, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < watched; ++i) {
            // Any event leads to a read, including a hang-up with no data, where the read returns
            // 0 and retires the pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            // The first-line reader takes one byte at a time, so that it
            // never holds more than that line when it closes the pipe.
            const bool first_line = i == 0 && options.stdout_mode == Stdout::first_line;
            const ssize_t got = ::read(fds[i].fd, buf, first_line ? 1 : sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
                if (first_line && buf[0] == '\n') {
                    ::close(fds[i].fd);
                    // poll ignores negative descriptors, so -1 retires this slot while the others
                    // go on being watched.
                    fds[i].fd = -1;
                    --open_pipes;
                }
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (int i = 0; i < watched; ++i) {
        // Only pipes still open after an early exit from the loop remain here; finished ones are
        // already -1.
        if (fds[i].fd >= 0) ::close(fds[i].fd);
    }
    int wstatus = 0;
    rusage usage{};
    ::wait4(pid, &wstatus, 0, &usage);
    result.max_rss_kib = max_rss_kib(usage);
    // A normal exit keeps its code; a death by signal follows the shell's convention, so SIGKILL
    // (9) gives 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (valgrind) {
        const std::string findings = valgrind_findings(log);
        // 127 is included because that is how the child ends when valgrind itself cannot be
        // started, which leaves no report to find.
        if (!findings.empty() || result.status == 99 || result.status == 127) {
            ADD_FAILURE() << "valgrind on " << exe << " (status " << result.status << "):\n" << findings;
        }
    }
    return result;
}

std::string hex8(std::uint32_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

std::string checksum_column(std::uint32_t p, std::uint32_t c) { return "P:" + hex8(p) + " C:" + hex8(c); }

// The name may have at most 32 characters and the extension 4; beyond that the unsigned
// subtraction wraps to a huge count and the string constructor throws.
std::string join(const std::string& name, const std::string& ext, std::uint32_t p, std::uint32_t c) {
    return "<JOIN> " + name + std::string(32 - name.size(), ' ') + ext + std::string(4 - ext.size(), ' ') + " " +
           checksum_column(p, c) + "\n";
}

std::string done(const std::string& out) { return "<DONE> " + out + "\n"; }

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Adds a CR before every LF without looking back, so text already holding CR LF comes out
        // as CR CR LF.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::uint32_t reference_crc32(const Bytes& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        c ^= byte;
        // The subtraction gives a mask of all ones when the low bit is set and zero otherwise,
        // applying the polynomial without a branch.
        for (int i = 0; i < 8; ++i) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

namespace {

// Up to 40 bytes from `at`, printable ASCII as it is and the rest as \xHH.
std::string shown_from(const Bytes& bytes, std::size_t at) {
    std::string out = "\"";
    for (std::size_t i = at; i < bytes.size() && i < at + 40; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Quotes and backslashes are escaped too, so a \x41 in the report always stands for a byte
        // and never for literal text.
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + (bytes.size() > at + 40 ? "\"..." : "\"");
}

}  // namespace

::testing::AssertionResult same_bytes(const Bytes& got, const Bytes& want) {
    if (got == want) return ::testing::AssertionSuccess();
    // When one string is a prefix of the other, this stops at the shorter length, and that side is
    // then shown as an empty pair of quotes.
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                         << " were wanted; the first difference at byte " << at << ":\n  got  "
                                         << shown_from(got, at) << "\n  want " << shown_from(want, at);
}

// Probes each number with fcntl, which opens nothing and so does not disturb the count, as listing
// a /proc directory would. Descriptors from 4096 up are not seen.
int count_open_descriptors() {
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) ++count;
    }
    return count;
}

}  // namespace testing_support
