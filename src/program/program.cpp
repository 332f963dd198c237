// The platform-independent part of the program layer.
#include "program.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dudozivo {
namespace {

// The error number of the first write to standard output that failed; 0
// while none has. Standard output is process-wide, and so is this.
int first_stdout_error = 0;

// A C runtime may write a line out within printf and still return its
// count (Windows' does, for a stream without a buffer of its own), so the
// stream's error flag is looked at too, while the reason is still known.
void note_stdout_result(int result) {
    if ((result < 0 || std::ferror(stdout)) && first_stdout_error == 0) first_stdout_error = last_write_error();
}

}  // namespace

void print_out(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    begin_stdout_write();
    note_stdout_result(std::vprintf(format, args));
    va_end(args);
}

void put_out(const char* text) {
    begin_stdout_write();
    note_stdout_result(std::fputs(text, stdout));
}

void flush_out() {
    begin_stdout_write();
    note_stdout_result(std::fflush(stdout));
}

int finish_program(const StartUp& start_up, int status) {
    flush_out();
    // A failure that left no error number behind still counts.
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

void report_unrepresentable_name(const char* name) {
    std::fprintf(stderr, "%s: the name holds a character that the ANSI code page cannot represent\n", name);
}

void platform::end_run_on_image_fault(const char* path, int err) {
    report_file_error_in_order(path, err);
    std::exit(1);
}

void report_file_error_in_order(const char* path, int err) {
    flush_out();
    report_file_error(path, err);
}

void FreeBytes::operator()(unsigned char* p) const { std::free(p); }

platform::CopyResult platform::copy_through_buffer(File in, File out, std::uint64_t n, unsigned char* buffer,
                                                  std::size_t size) {
    CopyResult result;
    while (result.copied < n) {
        const std::uint64_t left = n - result.copied;
        const std::size_t piece = left < size ? static_cast<std::size_t>(left) : size;
        const std::int64_t got = read_up_to(in, buffer, piece);
        if (got < 0) {
            result.input_failed = true;
            break;
        }
        if (got > 0 && !write_padded(out, buffer, static_cast<std::size_t>(got), 0)) {
            result.output_failed = true;
            break;
        }
        result.copied += static_cast<std::uint64_t>(got);
        if (static_cast<std::size_t>(got) < piece) break;  // the input ended
    }
    return result;
}

WholeFile read_whole(const char* path, std::uint64_t max_size) {
    WholeFile whole;
    if (path == nullptr || path[0] == '\0') {
        whole.error = ENOENT;
        return whole;
    }
    std::uint64_t size = 0;
    const platform::File f = platform::open_regular_for_read(path, max_size, &size);
    if (!f.is_open()) {
        whole.error = errno;
        return whole;
    }
    if (size == 0) {
        whole.outcome = WholeRead::empty;
    } else if (auto* buffer = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
               buffer == nullptr) {
        whole.error = ENOMEM;
    } else {
        // Every byte is read over, so the buffer needs no zero fill.
        const std::int64_t got = platform::read_up_to(f, buffer, static_cast<std::size_t>(size));
        if (got == static_cast<std::int64_t>(size)) {
            whole.outcome = WholeRead::read;
            whole.length = size;
            whole.bytes.reset(buffer);
        } else {
            whole.error = got < 0 ? errno : EIO;
            std::free(buffer);
        }
    }
    platform::close_file(f);
    return whole;
}

// ---- Windows names -------------------------------------------------------

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(const char* a, std::size_t n, const char* b) {
    if (std::strlen(b) != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (upper(a[i]) != b[i]) return false;
    }
    return true;
}

}  // namespace

bool is_windows_device_name(const char* path) {
    // The last component: after the last '\' or '/', or after a drive's ':'.
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || (*p == ':' && p == path + 1)) name = p + 1;
    }
    // Windows maps these names to devices in every directory, whatever
    // follows the first dot; spaces before that dot, or a colon after the
    // name, do not count.
    std::size_t n = 0;
    while (name[n] != '\0' && name[n] != '.' && name[n] != ':') ++n;
    while (n > 0 && name[n - 1] == ' ') --n;
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : devices) {
        if (equals_upper(name, n, device)) return true;
    }
    if (n != 4) return false;
    // The digits include 0 and the superscripts 1, 2 and 3 of the ANSI code
    // page, which newer versions of Windows reserve as well.
    const auto digit = static_cast<unsigned char>(name[3]);
    const bool numbered = (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    return numbered && (equals_upper(name, 3, "COM") || equals_upper(name, 3, "LPT"));
}

const char* windows_file_name_reason(const char* file_name) {
    if (std::strchr(file_name, ':') != nullptr) return "holds a colon (a drive or a data stream)";
    if (std::strpbrk(file_name, "<>\"|?*") != nullptr) return "holds a character that Windows refuses in file names";
    const std::size_t n = std::strlen(file_name);
    if (n > 0 && (file_name[n - 1] == '.' || file_name[n - 1] == ' ')) return "ends in a dot or a space";
    if (is_windows_device_name(file_name)) return "is a reserved device name";
    return nullptr;
}

}  // namespace dudozivo
