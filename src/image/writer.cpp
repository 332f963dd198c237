// The file operations that write the image. Each one opens what it needs
// and closes it before it returns, so no file is held open between them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "image.hpp"
#include "program/program.hpp"

namespace dudozivo {
namespace {

using platform::File;

// The base is copied through a buffer of this size at most.
constexpr std::size_t COPY_CHUNK = std::size_t{1} << 20;

// A path that is missing (-b or -o as the last argument) or empty names no
// file; it fails like a file that does not exist.
bool names_nothing(const char* path) { return path == nullptr || path[0] == '\0'; }

void report_errno(const char* path) { report_file_error(path, errno); }

// Reads exactly n bytes; a file that ends early (it shrank since its length
// was taken) fails like a read error, so its bytes are never replaced by
// zeros in the image.
bool read_exactly(File h, unsigned char* buffer, std::size_t n) {
    const std::int64_t got = platform::read_up_to(h, buffer, n);
    if (got == static_cast<std::int64_t>(n)) return true;
    if (got >= 0) errno = EIO;
    return false;
}

void note(OutputMark* mark, const platform::FileState& state) {
    if (mark == nullptr) return;
    mark->known = state.known;
    mark->device = state.device;
    mark->file = state.file;
    mark->regular = state.regular;
    mark->length = state.length;
}

// False, after the error line, when the output just opened is not the file
// and length that the mark holds.
bool is_marked_output(const char* out_path, const OutputMark& mark, const platform::FileState& state) {
    if (!mark.known || !state.known) return true;
    const bool same = state.device == mark.device && state.file == mark.file &&
                      (!mark.regular || state.length == mark.length);
    if (!same) {
        std::fprintf(stderr, "%s: the image was removed or changed by another program during the run\n", out_path);
    }
    return same;
}

}  // namespace

std::int32_t copy_base(const char* out_path, const char* base_path, OutputMark* mark) {
    if (names_nothing(out_path)) {
        report_file_error(out_path, ENOENT);
        return 0;
    }
    // Emptying the output would destroy a base that is the same file.
    if (!names_nothing(base_path) && platform::same_existing_file(out_path, base_path)) {
        report_file_error(out_path, EINVAL);
        return 0;
    }
    const File out = platform::open_for_write(out_path, false);
    if (!out.is_open()) {
        report_errno(out_path);
        return 0;
    }
    // From here the output exists and is empty, whatever becomes of the base.
    std::uint64_t size = 0;
    const File base = names_nothing(base_path) ? (errno = ENOENT, File{})
                                               : platform::open_regular_for_read(base_path, MAX_FILE_SIZE, &size);
    if (!base.is_open()) {
        report_errno(base_path);
        platform::close_file(out);
        return 0;
    }

    bool ok = true;
    const std::size_t chunk = size < COPY_CHUNK ? static_cast<std::size_t>(size) : COPY_CHUNK;
    unsigned char* buffer = chunk ? static_cast<unsigned char*>(std::malloc(chunk)) : nullptr;
    if (chunk != 0 && buffer == nullptr) {
        report_file_error(base_path, ENOMEM);
        ok = false;
    }
    for (std::uint64_t left = size; ok && left > 0;) {
        const std::size_t n = left < chunk ? static_cast<std::size_t>(left) : chunk;
        if (!read_exactly(base, buffer, n)) {
            report_errno(base_path);
            ok = false;
        } else if (!platform::write_padded(out, buffer, n, 0)) {
            report_errno(out_path);
            ok = false;
        }
        left -= n;
    }
    std::free(buffer);
    if (ok) note(mark, platform::state_of(out));
    if (!platform::close_file(out) && ok) {
        report_errno(out_path);
        ok = false;
    }
    platform::close_file(base);
    return ok ? static_cast<std::int32_t>(size) : 0;
}

InputFile read_whole_file(const char* path) {
    InputFile input;
    WholeFile whole = read_whole(path, MAX_FILE_SIZE);
    input.outcome = whole.outcome;
    if (whole.outcome == WholeRead::refused) report_file_error(path, whole.error);
    if (whole.outcome == WholeRead::read) {
        input.length = static_cast<std::int32_t>(whole.length);
        input.bytes = std::move(whole.bytes);
    }
    return input;
}

std::int32_t append_padded(const char* out_path, const unsigned char* bytes, std::size_t n, OutputMark* mark) {
    const File out = names_nothing(out_path) ? (errno = ENOENT, File{}) : platform::open_for_write(out_path, true);
    if (!out.is_open()) {
        report_errno(out_path);
        return -1;
    }
    const bool marked = mark == nullptr || is_marked_output(out_path, *mark, platform::state_of(out));
    const std::size_t fill = fill_size(n);
    bool ok = platform::write_padded(out, bytes, n, fill);
    if (!ok) report_errno(out_path);
    // Taken after the write, so that a write cut short on a full disk
    // leaves the mark at the length the file really has.
    note(mark, platform::state_of(out));
    ok = ok && marked;
    if (!platform::close_file(out) && ok) {
        report_errno(out_path);
        ok = false;
    }
    return ok ? static_cast<std::int32_t>(n + fill) : -1;
}

}  // namespace dudozivo
