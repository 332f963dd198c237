#include "console.hpp"

#include <cerrno>
#include <cstdio>

namespace dudozivo {

void print_banner() { std::fputs("\ndudozivo Ver.0.3\n", stdout); }

void print_usage() {
    std::fputs(
        "usage: dudozivo [-c] [-b <BaseFile>] [-o <OutFile>] <InFile1> ...\n"
        "\t-c   Add END-MAGIC-NUM (PLX Compatible)\n"
        "\t-b   Set BaseFile      (def. \"./bin/base.bin\")\n"
        "\t-o   Set OutFile       (def. \"./tobu.bin\")\n",
        stdout);
}

void print_report(const EntryHeader& header, RomChecksums sums) {
    // Both fields always end in a zero byte, so they are safe as C strings.
    std::printf("<JOIN> %-32s%-4s P:%08X C:%08X\n", header.name, header.ext,
                static_cast<unsigned>(sums.prg), static_cast<unsigned>(sums.chr));
}

void print_done(const char* out_path) { std::printf("<DONE> %s\n", out_path); }

bool flush_console(int* err) {
    errno = 0;
    if (std::fflush(stdout) != 0) {
        *err = errno != 0 ? errno : EIO;
        return false;
    }
    if (std::ferror(stdout)) {
        // A write failed earlier in the run; its errno is long gone.
        *err = EIO;
        return false;
    }
    return true;
}

}  // namespace dudozivo
