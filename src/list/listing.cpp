/*
 * Runs the lister: run_list parses the arguments, loads the whole image into memory, settles where
 * the chain of entries begins, then walks the chain once and prints one line per entry. With an
 * extraction directory, the same pass also writes each entry out as a file, so listing and
 * extraction follow the same order. The walk works on the loaded bytes in place, and its stop
 * reason and offset decide the closing lines. Failures before the walk end the run at once, while
 * a failed extraction is remembered in the status and the listing goes on.
 */
#include "listing.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checksum/checksum.hpp"
#include "extract.hpp"
#include "image/image.hpp"
#include "options.hpp"
#include "image/reader.h"
#include "program/program.hpp"

#ifndef DUDOZIVO_VERSION
#error "DUDOZIVO_VERSION must name the project's version"
#endif

namespace dudozivo {
namespace {

using platform::Directory;
using platform::File;

void print_help() {
    // Backslashes are doubled once more for the string literal: "\\xHH" prints as \xHH, and the
    // four in "\\\\" print as two.
    std::fputs(
        "usage: dudozivo-list [-f] [-b BASEFILE | --offset N] [-x DIR] [--] IMAGE\n"
        "Lists the entries of a dudozivo image, checks that the image is whole,\n"
        "and with -x writes the entries out as files.\n"
        "\n"
        "  -b, --base BASEFILE  the entries begin at the length of BASEFILE\n"
        "      --offset N       the entries begin at offset N (decimal, or hex after 0x);\n"
        "                       without -b or --offset the start is searched for\n"
        "  -x, --extract DIR    write every entry to DIR/name.ext (DIR/name when the\n"
        "                       extension is empty); DIR is made when missing\n"
        "  -f, --force          replace files that exist in DIR\n"
        "  -h, --help           print this help and exit\n"
        "      --version        print the version and exit\n"
        "Options may stand before or after IMAGE; \"--\" ends them.\n"
        "\n"
        "Output (offsets count from the image's first byte, all numbers decimal):\n"
        "  <START> OFFSET found|given\n"
        "  <ENTRY> OFFSET SIZE NAME EXT P:XXXXXXXX C:XXXXXXXX   one line per entry;\n"
        "          OFFSET and SIZE right-aligned in 10 columns, NAME padded to 32 and\n"
        "          EXT to 4 columns, checksums as the packer prints them\n"
        "  <TOTAL> N entries, end record present|no end record, M bytes follow\n"
        "          M: the bytes after the end record, or after the last whole entry\n"
        "Control bytes in names are shown as \\xHH, a backslash as \\\\.\n"
        "\n"
        "Exit status: 0 for a whole image, every entry listed and extracted;\n"
        "1 for a malformed image (its error line names the offset), an entry that\n"
        "could not be extracted, or a file that could not be read; 2 for a usage error.\n",
        stdout);
}

// Error lines are written at once; standard output is flushed first so
// that every line stands in its place when both go to one terminal.
void file_error(const char* path, int err) {
    std::fflush(stdout);
    report_file_error(path, err);
}

// Owns the image's bytes for the whole run. They come from malloc, hence the FreeBytes deleter
// instead of delete[]. The length stays 0 until load_image has succeeded.
struct LoadedImage {
    std::unique_ptr<unsigned char[], FreeBytes> bytes;
    std::size_t length = 0;
};

// Reads a regular file whole; false after its error line.
bool load_image(const char* path, LoadedImage& image) {
    std::uint64_t size = 0;
    const File h = platform::open_regular_for_read(path, MAX_FILE_SIZE, &size);
    if (!h.is_open()) {
        file_error(path, errno);
        return false;
    }
    const auto n = static_cast<std::size_t>(size);
    // An empty file still asks for one byte, because malloc(0) may return null and would then be
    // taken for a lack of memory.
    image.bytes.reset(static_cast<unsigned char*>(std::malloc(n > 0 ? n : 1)));
    bool ok = image.bytes != nullptr;
    // Holds the error for a failed allocation; once the read has been tried it is overwritten, and
    // it matters only when ok is false.
    int err = ENOMEM;
    if (ok) {
        const std::int64_t got = platform::read_up_to(h, image.bytes.get(), n);
        // A file that shrank since its length was taken counts as unreadable.
        ok = got == static_cast<std::int64_t>(n);
        // A negative count means the read failed and errno says why. A short count sets no errno,
        // so EIO stands in for it. The value is kept now because closing the file may change
        // errno.
        err = got < 0 ? errno : EIO;
    }
    platform::close_file(h);
    if (!ok) {
        file_error(path, err);
        return false;
    }
    image.length = n;
    return true;
}

// The length of the base file, or false after its error line.
bool base_length(const char* path, std::uint64_t* length) {
    // The base file is opened only to learn its length; its contents are not read. An empty path
    // skips the open, and the comma expression sets ENOENT so that the shared error branch below
    // has a reason to print.
    const File h = path[0] != '\0' ? platform::open_regular_for_read(path, MAX_FILE_SIZE, length) : (errno = ENOENT, File{});
    if (!h.is_open()) {
        file_error(path, errno);
        return false;
    }
    platform::close_file(h);
    return true;
}

// The error line for a chain that ends in a malformed record.
void report_malformed(const char* image_path, const dudozivo_walk& walk) {
    const std::size_t at = walk.offset;
    // The bytes from the bad record to the end of the image. The cases below read fields from the
    // record, so each relies on its stop reason to imply that enough bytes are there.
    const std::size_t left = walk.length - at;
    const unsigned char* record = walk.image + at;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: offset %zu: ", image_path, at);
    switch (walk.stop) {
        case DUDOZIVO_STOP_SHORT_RECORD:
            std::fprintf(stderr, "record cut short, %zu of %u bytes\n", left, DUDOZIVO_HEADER_SIZE);
            break;
        case DUDOZIVO_STOP_BAD_MAGIC:
            std::fprintf(stderr, "unknown magic number 0x%08" PRIX32 "\n", dudozivo_le32(record));
            break;
        case DUDOZIVO_STOP_PAST_END: {
            const std::uint32_t size = dudozivo_le32(record + DUDOZIVO_SIZE_OFFSET);
            const std::size_t after_header = left - DUDOZIVO_HEADER_SIZE;
            // Tells apart data that doesn't fit and data that fits while its fill doesn't. With 10
            // bytes after the header, a size of 12 gives the first message, and a size of 9 the
            // second.
            if (size > after_header) {
                std::fprintf(stderr, "size %" PRIu32 " reaches past the end of the image (%zu bytes after the header)\n",
                             size, after_header);
            } else {
                std::fprintf(stderr, "fill after %" PRIu32 " bytes of data reaches past the end of the image\n", size);
            }
            break;
        }
        default: std::fprintf(stderr, "%s\n", dudozivo_stop_text(walk.stop)); break;
    }
}

// Writes one entry to the directory; false after its error line.
bool extract_entry(const char* image_path, Directory dir, const std::string& dir_prefix,
                   const dudozivo_entry& entry, bool force) {
    // These three describe the field to complain about. The extension is looked at only when the
    // name has passed, so an entry with two bad fields gets one error line, about its name.
    const char* what = "name";
    const char* field = entry.name;
    const char* reason = unsafe_field_reason(entry.name, false);
    if (reason == nullptr) {
        what = "extension";
        field = entry.ext;
        reason = unsafe_field_reason(entry.ext, true);
    }
    if (reason != nullptr) {
        char shown[ESCAPED_SIZE];
        escape_field(field, shown);
        std::fflush(stdout);
        std::fprintf(stderr, "%s: offset %zu: %s \"%s\" %s, not extracted\n", image_path, entry.offset, what,
                     shown, reason);
        return false;
    }
    char file_name[FILE_NAME_SIZE];
    entry_file_name(entry, file_name);
    // Two acceptable fields can still join to a name that the platform refuses, so the finished
    // file name is checked again before anything is created.
    if (const char* refused = platform::file_name_reason(file_name); refused != nullptr) {
        // Twice the usual room, since the file name holds both the name and the extension.
        char shown[ESCAPED_SIZE + ESCAPED_SIZE];
        escape_field(file_name, shown);
        std::fflush(stdout);
        std::fprintf(stderr, "%s: offset %zu: file name \"%s\" %s, not extracted\n", image_path, entry.offset,
                     shown, refused);
        return false;
    }
    // Used for error lines only. The file itself is created and removed through the open directory
    // handle and its bare name.
    const std::string path = dir_prefix + file_name;

    const File out = platform::create_in_directory(dir, file_name, force);
    if (!out.is_open()) {
        file_error(path.c_str(), errno);
        return false;
    }
    bool ok = platform::write_padded(out, entry.data, entry.size, 0);
    // Taken before close_file can change errno; it has a meaning only if the write failed.
    int err = errno;
    // The file is closed in either case, since a write error may show up only at closing. A close
    // error counts only after a good write, so the first failure is the one reported.
    if (!platform::close_file(out) && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        platform::remove_in_directory(dir, file_name);  // no half-written file stays behind
        file_error(path.c_str(), err);
    }
    return ok;
}

// The start search in linear time when memory for its marks can be had,
// else in the search that needs none; false when the image holds no chain,
// whole or damaged.
bool find_start(const unsigned char* bytes, std::size_t length, dudozivo_search* search) {
    // calloc, because the marks must start out as zero. A null result is handed on as it is, and
    // free accepts it too.
    auto* marks = static_cast<unsigned char*>(std::calloc(DUDOZIVO_MARKS_SIZE(length), 1));
    const int found = dudozivo_search_start(bytes, length, marks, search);
    std::free(marks);
    return found != 0;
}

// A note for every entry magic number that the search passed over before
// the start: a base's code holds the magic numbers, so they are no error,
// but a reader of the listing learns what the search did not take.
void note_magic_before(const char* image_path, const unsigned char* bytes, std::size_t length, std::size_t start) {
    // The second condition leaves room for a four-byte read and stops the loop at once for an
    // image shorter than 4 bytes.
    for (std::size_t at = 0; at < start && length - at >= 4; ++at) {
        // Comparing one byte first spares the four-byte read at most offsets. The 0x70 is the low
        // byte of the little-endian magic number, so the two constants must change together.
        if (bytes[at] != 0x70 || dudozivo_le32(bytes + at) != DUDOZIVO_ENTRY_MAGIC_NUM) continue;
        std::fprintf(stderr, "%s: offset %zu: note: entry magic number before the start, not linked to the chain\n",
                     image_path, at);
    }
}

// Picks the singular for exactly 1; 0 takes the plural, as in "0 entries".
const char* plural(std::size_t n, const char* one, const char* more) { return n == 1 ? one : more; }

}  // namespace

// Returns the exit status: LIST_USAGE for a bad command line, LIST_FAILED for any failure after
// that, else LIST_OK. Once the walk has begun, a failure sets the status without cutting the
// output short, so the <TOTAL> line is still printed.
int run_list(std::span<const char* const> args) {
    const ParsedList parsed = parse_list_options(args);
    switch (parsed.action) {
        case ListAction::usage_error:
            std::fprintf(stderr, "dudozivo-list: %s\nTry 'dudozivo-list --help' for more information.\n",
                         parsed.error.c_str());
            return LIST_USAGE;
        case ListAction::help: print_help(); return LIST_OK;
        case ListAction::version: std::fputs("dudozivo-list " DUDOZIVO_VERSION "\n", stdout); return LIST_OK;
        case ListAction::run: break;
    }
    const ListOptions& options = parsed.options;
    const char* image_path = options.image_path;

    build_crc_table();
    LoadedImage image;
    if (!load_image(image_path, image)) return LIST_FAILED;
    // A borrowed pointer that the walk keeps as well, so image must outlive the loop and the
    // report after it.
    const unsigned char* bytes = image.bytes.get();

    // Begins as the --offset value, and is replaced by the base file's length or by the search
    // result. The parser has refused -b together with --offset, so the order of the tests below
    // hides no choice.
    std::uint64_t start = options.offset;
    bool found = false;
    if (options.base_path != nullptr) {
        if (!base_length(options.base_path, &start)) return LIST_FAILED;
    } else if (!options.offset_given) {
        // A damaged chain is listed from the record linked to it, so that
        // the walk stops at the damage and the run fails, as with -b.
        dudozivo_search search;
        if (!find_start(bytes, image.length, &search)) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: no chain of entries found; give -b BASEFILE or --offset N\n", image_path);
            return LIST_FAILED;
        }
        note_magic_before(image_path, bytes, image.length, search.start);
        start = search.start;
        found = true;
    }
    // A start equal to the length is let through and leaves the walk no bytes. The check also
    // makes the later cast to size_t lossless, as the start is then no larger than a size_t.
    if (start > image.length) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: offset %" PRIu64 ": past the end of the image (%zu bytes)\n", image_path, start,
                     image.length);
        return LIST_FAILED;
    }
    std::printf("<START> %" PRIu64 " %s\n", start, found ? "found" : "given");

    int status = LIST_OK;
    Directory dir;
    std::string dir_prefix;
    if (options.extract_dir != nullptr) {
        dir = options.extract_dir[0] != '\0' ? platform::open_directory(options.extract_dir)
                                             : (errno = ENOENT, Directory{});
        // A directory that can't be opened fails the run but not the listing: dir stays closed,
        // and the loop then skips extraction.
        if (!dir.is_open()) {
            file_error(options.extract_dir, errno);
            status = LIST_FAILED;
        }
        dir_prefix = options.extract_dir;
        const char separator = platform::separator_after(options.extract_dir);
        if (!dir_prefix.empty() && separator != '\0') dir_prefix += separator;
    }

    dudozivo_walk walk;
    dudozivo_entry entry;
    std::size_t count = 0;
    dudozivo_walk_begin(&walk, bytes, image.length, static_cast<std::size_t>(start));
    // Ends at the end record, at the end of the data or at a malformed record; walk.stop and
    // walk.offset keep which it was and where.
    while (dudozivo_walk_next(&walk, &entry)) {
        ++count;
        char name[ESCAPED_SIZE], ext[ESCAPED_SIZE];
        escape_field(entry.name, name);
        escape_field(entry.ext, ext);
        const RomChecksums sums = rom_area_checksums(entry.ext, entry.data, entry.size);
        // The widths are minimums: an escaped name longer than 32 characters pushes the later
        // columns to the right instead of being cut.
        std::printf("<ENTRY> %10zu %10" PRIu32 " %-32s%-4s P:%08" PRIX32 " C:%08" PRIX32 "\n", entry.offset,
                    entry.size, name, ext, sums.prg, sums.chr);
        if (dir.is_open() && !extract_entry(image_path, dir, dir_prefix, entry, options.force)) {
            status = LIST_FAILED;
        }
    }
    if (dir.is_open()) platform::close_directory(dir);

    // Stays 0 when the image ends right after the last entry. After an end record, that record's
    // own header is not counted. After damage, counting starts at the bad record: a length of 1000
    // and an offset of 900 give 100 bytes.
    std::size_t trailing = 0;
    if (walk.stop == DUDOZIVO_STOP_END_RECORD) {
        trailing = image.length - walk.offset - DUDOZIVO_HEADER_SIZE;
    } else if (walk.stop != DUDOZIVO_STOP_END_OF_DATA) {
        report_malformed(image_path, walk);
        trailing = image.length - walk.offset;
        status = LIST_FAILED;
    }
    std::printf("<TOTAL> %zu %s, %s, %zu %s\n", count, plural(count, "entry", "entries"),
                walk.stop == DUDOZIVO_STOP_END_RECORD ? "end record present" : "no end record", trailing,
                plural(trailing, "byte follows", "bytes follow"));
    return status;
}

}  // namespace dudozivo
