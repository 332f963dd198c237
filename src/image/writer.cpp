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

// The mark after n bytes were appended to the output that state describes
// as it was opened: as long as no one else writes to it, its length is what
// it had plus n, without asking the system again.
void note_appended(OutputMark* mark, platform::FileState state, std::uint64_t n) {
    state.length += n;
    note(mark, state);
}

bool matches_mark(const OutputMark& mark, const platform::FileState& state) {
    return state.known && state.device == mark.device && state.file == mark.file && state.regular == mark.regular &&
           (!mark.regular || state.length == mark.length);
}

// The output is no longer the image: the error line, and the mark is lost,
// so that nothing more is written through its path.
void lose_output(const char* out_path, OutputMark* mark) {
    std::fprintf(stderr, "%s: the image was removed or changed by another program during the run\n", out_path);
    mark->lost = true;
}

// Opens the output for an append. With a mark of a known file, the path
// must still lead to that file, at the length the mark holds: the file
// opened is checked (where the platform would act on another file by
// opening it, the path is looked up first too), and a file that is gone is
// never created anew. Otherwise the output is opened as the platform opens
// it, created if missing.
// Closed: the error line has been written, or the mark was already lost.
File open_output_for_append(const char* out_path, OutputMark* mark) {
    if (mark != nullptr && mark->lost) return File{};
    if (names_nothing(out_path)) {
        report_file_error(out_path, ENOENT);
        return File{};
    }
    if (mark == nullptr || !mark->known) {
        const File out = platform::open_for_write(out_path, true);
        if (!out.is_open()) report_errno(out_path);
        return out;
    }
    platform::FileState expected;
    expected.known = true;
    expected.device = mark->device;
    expected.file = mark->file;
    expected.regular = mark->regular;
    const File out = platform::open_existing_for_append(out_path, expected);
    if (!out.is_open()) {
        // Gone, or something else in its place (a directory cannot be
        // opened so either), tells a lost image; anything else is a failed
        // append.
        const int err = errno;
        if (err == ENOENT || err == EISDIR) {
            lose_output(out_path, mark);
        } else {
            report_file_error(out_path, err);
        }
        return File{};
    }
    if (const platform::FileState opened = platform::state_of(out); opened.known && !matches_mark(*mark, opened)) {
        platform::close_file(out);
        lose_output(out_path, mark);
        return File{};
    }
    return out;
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
    // Nor may the image go where the console lines go (-o /dev/stdout).
    if (const platform::StandardStream stream = platform::standard_stream_named(out_path);
        stream != platform::StandardStream::none) {
        std::fprintf(stderr, "%s: the output file is %s\n", out_path,
                     stream == platform::StandardStream::output ? "standard output" : "standard error");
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
    const File out = open_output_for_append(out_path, mark);
    if (!out.is_open()) return -1;
    const platform::FileState at_open = platform::state_of(out);
    const std::size_t fill = fill_size(n);
    bool ok = platform::write_padded(out, bytes, n, fill);
    if (ok) {
        note_appended(mark, at_open, n + fill);
    } else {
        report_errno(out_path);
        // A write cut short on a full disk leaves the mark at the length
        // the file really has.
        note(mark, platform::state_of(out));
    }
    if (!platform::close_file(out) && ok) {
        report_errno(out_path);
        ok = false;
    }
    return ok ? static_cast<std::int32_t>(n + fill) : -1;
}

OpenInput open_input(const char* path, InputWindow& window) {
    OpenInput input;
    input.path = path;
    if (names_nothing(path)) {
        report_file_error(path, ENOENT);
        return input;
    }
    std::uint64_t size = 0;
    const File f = platform::open_regular_for_read(path, MAX_FILE_SIZE, &size);
    if (!f.is_open()) {
        report_errno(path);
        return input;
    }
    if (size == 0) {
        platform::close_file(f);
        input.outcome = WholeRead::empty;
        return input;
    }
    if (window.bytes == nullptr) window.bytes.reset(static_cast<unsigned char*>(std::malloc(INPUT_WINDOW)));
    const std::size_t first = size <= INPUT_WINDOW ? static_cast<std::size_t>(size) : INPUT_HEAD;
    if (window.bytes == nullptr) {
        report_file_error(path, ENOMEM);
    } else if (!read_exactly(f, window.bytes.get(), first)) {
        report_errno(path);
    } else {
        input.outcome = WholeRead::read;
        input.length = static_cast<std::int32_t>(size);
        input.first = first;
        input.state = platform::state_of(f);
    }
    if (input.outcome == WholeRead::read && first < size) {
        input.file = f;
    } else {
        platform::close_file(f);
    }
    return input;
}

bool is_marked_output(const OutputMark& mark, const OpenInput& input) {
    const platform::FileState& state = input.state;
    return mark.known && !mark.lost && state.known && state.file != 0 && state.device == mark.device &&
           state.file == mark.file && state.length == mark.length;
}

InputAppend append_input(const char* out_path, OpenInput& input, InputWindow& window, std::uint64_t entry_start,
                         OutputMark* mark, PieceWatcher watcher) {
    InputAppend result;
    const auto length = static_cast<std::uint64_t>(input.length);
    const std::size_t fill = fill_size(static_cast<std::size_t>(length));
    const File out = open_output_for_append(out_path, mark);
    if (!out.is_open() && mark != nullptr && mark->lost) {
        // The image is gone: the run ends, and the rest of the input is of no use.
        if (input.file.is_open()) platform::close_file(input.file);
        input.file = File{};
        result.output_ok = false;
        return result;
    }
    const platform::FileState at_open = out.is_open() ? platform::state_of(out) : platform::FileState{};

    // The window's bytes first, then the rest of the input a window at a
    // time; each piece is watched as it is written. Without an output the
    // input is still read to its end, so that an input that shrank is
    // reported all the same.
    unsigned char* const buffer = window.bytes.get();
    bool written = out.is_open();
    const auto put = [&](std::size_t n, bool last) {
        if (written && !platform::write_padded(out, buffer, n, last ? fill : 0)) {
            report_errno(out_path);
            written = false;
        }
    };
    std::uint64_t done = input.first;
    bool read_on = true;  // the rest of the input is still to be read
    if (watcher.take != nullptr) watcher.take(watcher.context, buffer, input.first);
    put(input.first, done == length);
    if (watcher.take == nullptr && written && done < length) {
        // Bytes that nobody needs to see are copied by the kernel.
        const platform::CopyResult copy = platform::copy_to_end(input.file, out, length - done, buffer, INPUT_WINDOW);
        done += copy.copied;
        if (copy.output_failed) {
            report_errno(out_path);
            written = false;
            // The bytes the kernel took from the input for the failed write
            // are gone with it: reading on would find the input short and
            // blame it for the output's failure.
            read_on = false;
        } else if (copy.input_failed || done < length) {
            if (!copy.input_failed) errno = EIO;  // the input ended early: it shrank
            report_errno(input.path);
            result.input_ok = false;
        } else if (fill > 0) {
            put(0, true);
        }
    }
    while (read_on && result.input_ok && done < length) {
        const std::uint64_t left = length - done;
        const std::size_t piece = left < INPUT_WINDOW ? static_cast<std::size_t>(left) : INPUT_WINDOW;
        if (!read_exactly(input.file, buffer, piece)) {
            report_errno(input.path);
            result.input_ok = false;
            break;
        }
        if (watcher.take != nullptr) watcher.take(watcher.context, buffer, piece);
        done += piece;
        put(piece, done == length);
    }
    if (input.file.is_open()) platform::close_file(input.file);
    input.file = File{};

    if (!out.is_open()) {
        result.output_ok = false;
        return result;
    }
    bool ok = written;
    if (!result.input_ok) {
        // Nothing of the entry may stay: the output goes back to its length
        // before the header, or to what it had when opened if that is less.
        const std::uint64_t cut = at_open.length < entry_start ? at_open.length : entry_start;
        if (!platform::truncate_file(out, cut)) {
            report_errno(out_path);
            ok = false;
        }
        note(mark, platform::state_of(out));
    } else if (written) {
        note_appended(mark, at_open, length + fill);
    } else {
        note(mark, platform::state_of(out));
    }
    if (!platform::close_file(out) && ok) {
        report_errno(out_path);
        ok = false;
    }
    result.output_ok = ok;
    return result;
}

}  // namespace dudozivo
