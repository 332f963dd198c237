/*
 * Turns the results of a run into the text the user reads. One group of functions prints finished
 * lines to standard output; another builds Problem values and prints nothing. Listing in run.cpp
 * collects such a Problem, decides whether it fails the run, and then hands it to report_problem
 * for the error stream and, with --json, to the document. A Problem starts as an error at an
 * offset, and a builder changes shape or level only where that does not hold. The functions share
 * no state, but whatever writes to the error stream here flushes standard output first.
 */
#include "output.hpp"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "extract.hpp"
#include "kinds.hpp"
#include "program/program.hpp"

#ifndef DUDOZIVO_VERSION
#error "DUDOZIVO_VERSION must name the project's version"
#endif

namespace dudozivo {
namespace {

// Zero takes the plural form. The choice may cover a verb too: 1 gives "1 byte follows", 0 gives
// "0 bytes follow".
const char* plural(std::uint64_t n, const char* one, const char* more) { return n == 1 ? one : more; }

}  // namespace

// The text repeats the formats and column widths of print_entry, print_total and print_size, so a
// change to one of those lines has to be made here as well.
void print_help() {
    put_out(
        "usage: dudozivo-list [-f] [-b BASEFILE | --offset N] [-x DIR] [--check] [--json]\n"
        "                     [--max-size SIZE] [--] IMAGE\n"
        "Lists the entries of a dudozivo image, checks that the image is whole,\n"
        "and with -x writes the entries out as files.\n"
        "\n"
        "  -b, --base BASEFILE  the entries begin at the length of BASEFILE\n"
        "      --offset N       the entries begin at offset N (decimal, or hex after 0x);\n"
        "                       without -b or --offset the start is searched for\n"
        "  -x, --extract DIR    write every entry to DIR/name.ext (DIR/name when the\n"
        "                       extension is empty); DIR is made when missing\n"
        "  -f, --force          replace files that exist in DIR\n"
        "      --check          any finding (below) fails the run; without it a\n"
        "                       finding is a note on the error stream\n"
        "      --json           write one JSON document instead of the lines below\n"
        "      --max-size SIZE  the image must fit in SIZE bytes (K, M, G: powers of\n"
        "                       1024, as in 32M); prints the bytes used and free\n"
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
        "  <SIZE> LIMIT limit, USED used, FREE free, OVER over   with --max-size\n"
        "Control bytes in names are shown as \\xHH, a backslash as \\\\.\n"
        "\n"
        "Findings, each on a line \"IMAGE: offset N: ...\": two entries of one name\n"
        "and extension, or of names that differ only in letter case; a name of 31\n"
        "bytes (probably cut); fill that is not zero; bytes after the end record;\n"
        "data not at a multiple of 4 from the start of the file; for .nes entries a\n"
        "header that announces more than the entry holds, a trainer, NES 2.0 size\n"
        "bits, bytes after the CHR area; an entry header in the packer's form before\n"
        "a start that was searched for (a damaged first entry looks so).\n"
        "Of entries of one name, -x writes the first (the one a lookup finds).\n"
        "\n"
        "Exit status: 0 for a whole image, every entry listed and extracted;\n"
        "1 for a malformed image (its error line names the offset), an entry that\n"
        "could not be extracted, a file that could not be read, an image larger than\n"
        "--max-size, or any finding with --check; 2 for a usage error.\n");
}

// The version is joined to its neighbours as adjacent string literals, so the macro must expand to
// a quoted string.
void print_version() { put_out("dudozivo-list " DUDOZIVO_VERSION "\n"); }

void print_usage_error(const char* text) {
    flush_out();
    // The text is passed as an argument and not as the format, so a percent sign in it is printed
    // as it stands.
    std::fprintf(stderr, "dudozivo-list: %s\nTry 'dudozivo-list --help' for more information.\n", text);
}

// The word "given" stands for both -b and --offset.
void print_start(std::uint64_t start, bool found) {
    print_out("<START> %" PRIu64 " %s\n", start, found ? "found" : "given");
}

// The fields are escaped before they are padded, so the widths count the characters shown: a
// control byte takes four columns. The widths are minimums and cut nothing; a name of 31 plain
// characters leaves one space before the extension.
void print_entry(const Entry& entry, RomChecksums sums) {
    char name[ESCAPED_SIZE], ext[ESCAPED_SIZE];
    escape_field(entry.name(), name);
    escape_field(entry.ext(), ext);
    print_out("<ENTRY> %10" PRIu64 " %10" PRIu32 " %-32s%-4s %s\n", entry.offset, entry.size, name, ext,
              checksum_column(sums).text);
}

void print_total(std::uint64_t entries, bool end_record, std::uint64_t trailing) {
    print_out("<TOTAL> %" PRIu64 " %s, %s, %" PRIu64 " %s\n", entries, plural(entries, "entry", "entries"),
              end_record ? "end record present" : "no end record", trailing,
              plural(trailing, "byte follows", "bytes follow"));
}

// Only the first two shapes print image_path; the texts of the others already name their own file
// where there is one. Listing::add lowers a finding that does not fail the run to a note before it
// calls this, so the "note: " prefix marks lines that leave the exit status alone.
void report_problem(const char* image_path, const Problem& problem) {
    flush_out();
    switch (problem.shape) {
        case Shape::at_offset:
            std::fprintf(stderr, "%s: offset %" PRIu64 ": %s%s\n", image_path, problem.offset,
                         problem.level == Level::note ? "note: " : "", problem.text.c_str());
            break;
        case Shape::of_image: std::fprintf(stderr, "%s: %s\n", image_path, problem.text.c_str()); break;
        case Shape::whole:
        case Shape::file: std::fprintf(stderr, "%s\n", problem.text.c_str()); break;
    }
}

const char* level_name(Level level) {
    switch (level) {
        case Level::error: return "error";
        case Level::finding: return "finding";
        case Level::note: return "note";
    }
    // Reached only by a value outside the enumerators, which then counts as the gravest level.
    return "error";
}

namespace {

DUDOZIVO_PRINTF_LIKE std::string formatted(const char* format, ...);
// Text beyond 255 characters is cut off. The callers therefore format only numbers with it, and
// problems that carry names or paths are joined as std::string.
std::string formatted(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

}  // namespace

// The two clean ends have words of their own, while the malformed stops take theirs from the table
// of kinds, so that a stop and the problem reported for it carry the same word.
const char* stop_kind(dudozivo_stop stop) {
    switch (stop) {
        case DUDOZIVO_STOP_END_RECORD: return "end-record";
        case DUDOZIVO_STOP_END_OF_DATA: return "end-of-image";
        case DUDOZIVO_STOP_SHORT_RECORD: return kind_name(Kind::cut_short);
        case DUDOZIVO_STOP_BAD_MAGIC: return kind_name(Kind::unknown_magic);
        case DUDOZIVO_STOP_BAD_NAME: return kind_name(Kind::name_without_zero);
        case DUDOZIVO_STOP_BAD_EXT: return kind_name(Kind::ext_without_zero);
        case DUDOZIVO_STOP_ZERO_SIZE: return kind_name(Kind::zero_size);
        case DUDOZIVO_STOP_PAST_END: return kind_name(Kind::past_end);
        case DUDOZIVO_WALKING: break;
    }
    // A walk that has not stopped yet ends up here too.
    return "malformed";
}

// Meant for a walk that stopped on a malformed record; Listing::total asks dudozivo_stop_is_clean
// first. The level stays at error, so the run fails.
Problem malformed_problem(const dudozivo_read64_walk& walk, const unsigned char* record) {
    const std::uint64_t at = walk.offset;
    // Counted from the first byte of the record. The offset must not exceed the length, or the
    // unsigned difference would wrap; find_start turns away a start past the end.
    const std::uint64_t left = walk.length - at;
    Problem p;
    p.offset = at;
    p.kind = stop_kind(walk.stop);
    switch (walk.stop) {
        case DUDOZIVO_STOP_SHORT_RECORD:
            p.text = formatted("record cut short, %" PRIu64 " of %u bytes", left, DUDOZIVO_HEADER_SIZE);
            break;
        case DUDOZIVO_STOP_BAD_MAGIC:
            p.text = formatted("unknown magic number 0x%08" PRIX32, dudozivo_le32(record));
            break;
        case DUDOZIVO_STOP_PAST_END: {
            const std::uint32_t size = dudozivo_le32(record + DUDOZIVO_SIZE_OFFSET);
            // Needs a whole header in `left`; a shorter rest has its own stop, the short record.
            const std::uint64_t after_header = left - DUDOZIVO_HEADER_SIZE;
            // One stop covers two cases. With 99 bytes after the header, a size of 100 means that
            // the data itself is too long; a size of 99 or less fits, so only the fill can cross
            // the end.
            if (size > after_header) {
                p.text = formatted("size %" PRIu32 " reaches past the end of the image (%" PRIu64 " bytes after the header)",
                                   size, after_header);
            } else {
                p.text = formatted("fill after %" PRIu32 " bytes of data reaches past the end of the image", size);
            }
            break;
        }
        // The remaining stops have no numbers to show, so the reader's own text is enough.
        default: p.text = dudozivo_stop_text(walk.stop); break;
    }
    return p;
}

Problem no_chain_problem() {
    Problem p;
    // A failed search has no record to point to, so the line leaves out the offset.
    p.shape = Shape::of_image;
    p.kind = kind_name(Kind::no_chain);
    p.text = "no chain of entries found; give -b BASEFILE or --offset N";
    return p;
}

// find_start calls this only for a start beyond the length; one equal to it is accepted. A start
// of 5000 in an image of 4096 bytes reads "offset 5000: past the end of the image (4096 bytes)".
Problem start_past_end_problem(std::uint64_t start, std::uint64_t length) {
    Problem p;
    p.offset = start;
    p.kind = kind_name(Kind::start_past_end);
    p.text = formatted("past the end of the image (%" PRIu64 " bytes)", length);
    return p;
}

// `err` is an errno value that the caller saved right after the failure, before another call could
// change it. `kind` is kept as a pointer, so its string must outlive the Problem.
Problem file_problem(Shape shape, const char* kind, std::uint64_t offset, const std::string& path, int err) {
    Problem p;
    p.shape = shape;
    p.offset = offset;
    p.kind = kind;
    // strerror may reuse its buffer on a later call, so the reason is copied into the text at
    // once.
    p.text = path.empty() ? std::string(std::strerror(err)) : path + ": " + std::strerror(err);
    return p;
}

Problem magic_before_start_problem(std::uint64_t at) {
    Problem p;
    p.offset = at;
    p.kind = kind_name(Kind::magic_before_start);
    p.text = "entry magic number before the start, not linked to the chain";
    // The level comes from the table of kinds, so this note is graded in one place.
    p.level = kind_info(Kind::magic_before_start).level;
    return p;
}

// `name` and `ext` may point into the image's read buffer, as they do in note_magic_before: they
// are used up while the text is built, and the Problem keeps no pointer to them.
Problem header_before_start_problem(std::uint64_t at, const char* name, const char* ext) {
    Problem p;
    p.offset = at;
    p.kind = kind_name(Kind::header_before_start);
    p.text = "entry header \"" + shown_file_name(name, ext) + "\" before the start, as the packer writes them, not linked to the chain";
    p.level = kind_info(Kind::header_before_start).level;
    return p;
}

// `offset` is the later entry, the one left out, and `first` the earlier one that owns the file.
Problem duplicate_not_extracted_problem(std::uint64_t offset, const char* file_name, std::uint64_t first) {
    // A file name joins two fields, name and extension, so it gets the room of two escaped ones.
    char shown[ESCAPED_SIZE + ESCAPED_SIZE];
    escape_field(file_name, shown);
    Problem p;
    p.offset = offset;
    p.kind = kind_name(Kind::duplicate_not_extracted);
    p.text = std::string("not extracted: \"") + shown + "\" stands for the entry at offset " + std::to_string(first) +
             ", the one a lookup finds";
    p.level = kind_info(Kind::duplicate_not_extracted).level;
    return p;
}

// Unlike the duplicate above, this keeps the level of an error and fails the run. `field` is taken
// raw and escaped here; `reason` has to read on from the quoted name, as the text ends with ", not
// extracted".
Problem not_extracted_problem(std::uint64_t offset, const char* what, const char* field, const char* reason) {
    char shown[ESCAPED_SIZE + ESCAPED_SIZE];
    escape_field(field, shown);
    Problem p;
    p.offset = offset;
    p.kind = kind_name(Kind::not_extracted);
    p.text = std::string(what) + " \"" + shown + "\" " + reason + ", not extracted";
    return p;
}

// Comparing before subtracting keeps the unsigned values from wrapping. A limit of 1024 gives 24
// free for 1000 bytes used and 6 over for 1030; at exactly 1024 both are 0.
SizeFit size_fit(std::uint64_t limit, std::uint64_t used) {
    return SizeFit{used < limit ? limit - used : 0, used > limit ? used - limit : 0};
}

// Listing::size_limit takes the excess in its error line from size_fit as well, so both lines show
// the same number.
void print_size(std::uint64_t limit, std::uint64_t used) {
    const SizeFit fit = size_fit(limit, used);
    print_out("<SIZE> %" PRIu64 " limit, %" PRIu64 " used, %" PRIu64 " free, %" PRIu64 " over\n", limit, used, fit.free,
              fit.over);
}

}  // namespace dudozivo
