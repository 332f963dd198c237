// The lister's command line: options in any order around the one image
// path, short options clustered as usual (-fx DIR), long ones as --name
// VALUE or --name=VALUE, and "--" ending the options.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace dudozivo {

struct ListOptions {
    const char* image_path = nullptr;
    const char* base_path = nullptr;  // -b, --base: entries begin at its length
    bool offset_given = false;        // --offset
    std::uint64_t offset = 0;
    const char* extract_dir = nullptr;  // -x, --extract
    bool force = false;                 // -f, --force
    bool json = false;                  // --json
    bool check = false;                 // --check
    bool max_size_given = false;        // --max-size
    std::uint64_t max_size = 0;
};

enum class ListAction { run, help, version, usage_error };

struct ParsedList {
    ListAction action = ListAction::run;
    ListOptions options;
    std::string error;  // the usage error's text, for ListAction::usage_error
};

// args: the arguments after the program name. --help and --version take
// effect where they stand, unless a usage error comes before them.
ParsedList parse_list_options(std::span<const char* const> args);

// A decimal number or a hexadecimal one after 0x; false for anything else,
// a sign, a space or an overflow included.
bool parse_offset(const char* text, std::uint64_t* value);

// A size in bytes: decimal digits, optionally followed by K, M or G (or k,
// m, g) for 1024, 1024^2 or 1024^3 bytes; false for anything else or an
// overflow.
bool parse_size(const char* text, std::uint64_t* value);

}  // namespace dudozivo
