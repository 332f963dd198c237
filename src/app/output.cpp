#include "output.hpp"

#include "program/program.hpp"

namespace dudozivo {

void print_banner() { put_out("\ndudozivo Ver.0.3\n"); }

void print_usage() {
    put_out(
        "usage: dudozivo [-c] [-b <BaseFile>] [-o <OutFile>] <InFile1> ...\n"
        "\t-c   Add END-MAGIC-NUM (PLX Compatible)\n"
        "\t-b   Set BaseFile      (def. \"./bin/base.bin\")\n"
        "\t-o   Set OutFile       (def. \"./tobu.bin\")\n");
}

void print_report(const EntryHeader& header, RomChecksums sums) {
    // Both fields always end in a zero byte, so they are safe as C strings.
    print_out("<JOIN> %-32s%-4s %s\n", header.name, header.ext, checksum_column(sums).text);
}

void print_done(const char* out_path) { print_out("<DONE> %s\n", out_path); }

}  // namespace dudozivo
