// Entry point on Windows. A console hands the program its command line as
// one string, patterns unexpanded; the tool splits and expands it itself, in
// the ANSI code page and with the narrow API, so that every path stays the
// bytes that were typed. The C runtime's own argument vector is not used.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <span>

#include "cmdline.hpp"
#include "program.hpp"
#include "run.hpp"

namespace {

using dudozivo::ArgList;

bool is_lead_byte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

unsigned to_lower_double(unsigned character) {
    char c[2] = {static_cast<char>(character >> 8), static_cast<char>(character)};
    if (CharLowerBuffA(c, 2) != 2) return character;
    return static_cast<unsigned>(static_cast<unsigned char>(c[0])) << 8 | static_cast<unsigned char>(c[1]);
}

// The code page of the command line and of the names that the narrow API
// returns.
dudozivo::CodePage ansi_code_page() {
    CPINFO info{};
    if (GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1) return {is_lead_byte, to_lower_double};
    return {};
}

bool find_matches(void*, const char* pattern, ArgList& names) {
    WIN32_FIND_DATAA entry;
    const HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return true;  // no match, or no such directory
    bool ok = true;
    do {
        ok = names.push(entry.cFileName);
    } while (ok && FindNextFileA(search, &entry));
    FindClose(search);
    return ok;
}

}  // namespace

int main() {
    const dudozivo::StartUp start_up = dudozivo::start_program();
    const dudozivo::CodePage code_page = ansi_code_page();
    ArgList split, args;
    if (!dudozivo::split_command_line(GetCommandLineA(), code_page, split) ||
        !dudozivo::expand_patterns(split, {find_matches, nullptr}, code_page, args)) {
        dudozivo::report_file_error(nullptr, ENOMEM);
        return 1;
    }
    // The program name comes first; the run takes what follows it.
    const int status = dudozivo::run(std::span<const char* const>(args.argv() + 1, args.size() - 1));
    return dudozivo::finish_program(start_up, status);
}
