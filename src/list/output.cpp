#include "output.hpp"

#include <cinttypes>
#include <cstdio>

#include "extract.hpp"
#include "program/program.hpp"

#ifndef DUDOZIVO_VERSION
#error "DUDOZIVO_VERSION must name the project's version"
#endif

namespace dudozivo {
namespace {

const char* plural(std::uint64_t n, const char* one, const char* more) { return n == 1 ? one : more; }

}  // namespace

void print_help() {
    put_out(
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
        "could not be extracted, or a file that could not be read; 2 for a usage error.\n");
}

void print_version() { put_out("dudozivo-list " DUDOZIVO_VERSION "\n"); }

void print_usage_error(const char* text) {
    flush_out();
    std::fprintf(stderr, "dudozivo-list: %s\nTry 'dudozivo-list --help' for more information.\n", text);
}

void print_start(std::uint64_t start, bool found) {
    print_out("<START> %" PRIu64 " %s\n", start, found ? "found" : "given");
}

void print_entry(const dudozivo_entry& entry, RomChecksums sums) {
    char name[ESCAPED_SIZE], ext[ESCAPED_SIZE];
    escape_field(entry.name, name);
    escape_field(entry.ext, ext);
    print_out("<ENTRY> %10zu %10" PRIu32 " %-32s%-4s %s\n", entry.offset, entry.size, name, ext,
              checksum_column(sums).text);
}

void print_total(std::size_t entries, bool end_record, std::uint64_t trailing) {
    print_out("<TOTAL> %zu %s, %s, %" PRIu64 " %s\n", entries, plural(entries, "entry", "entries"),
              end_record ? "end record present" : "no end record", trailing,
              plural(trailing, "byte follows", "bytes follow"));
}

void report_file(const char* path, int err) { report_file_error_in_order(path, err); }

void report_malformed(const char* image_path, const dudozivo_walk& walk) {
    const std::size_t at = walk.offset;
    const std::size_t left = walk.length - at;
    const unsigned char* record = walk.image + at;
    flush_out();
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

void report_no_chain(const char* image_path) {
    flush_out();
    std::fprintf(stderr, "%s: no chain of entries found; give -b BASEFILE or --offset N\n", image_path);
}

void report_start_past_end(const char* image_path, std::uint64_t start, std::uint64_t length) {
    flush_out();
    std::fprintf(stderr, "%s: offset %" PRIu64 ": past the end of the image (%" PRIu64 " bytes)\n", image_path, start,
                 length);
}

void report_magic_before_start(const char* image_path, std::size_t at) {
    flush_out();
    std::fprintf(stderr, "%s: offset %zu: note: entry magic number before the start, not linked to the chain\n",
                 image_path, at);
}

void report_not_extracted(const char* image_path, std::size_t offset, const char* what, const char* field,
                          const char* reason) {
    char shown[ESCAPED_SIZE + ESCAPED_SIZE];
    escape_field(field, shown);
    flush_out();
    std::fprintf(stderr, "%s: offset %zu: %s \"%s\" %s, not extracted\n", image_path, offset, what, shown, reason);
}

}  // namespace dudozivo
