// The packer's command line. An argument is an option when its first byte
// is '-', and only its second byte is looked at: -b and -o take the next
// argument as their value, whatever it holds; -c sets the end record; any
// other option is passed over silently. Every other argument is an input.
#pragma once

#include <span>

namespace dudozivo {

// Settings read from the options; the defaults are the tool's two paths.
// A path is null when its option stood last and had no value.
struct RunSettings {
    const char* base_path = "./bin/base.bin";
    const char* out_path = "./tobu.bin";
    bool end_record = false;
};

// args: the arguments after the program name, patterns already expanded.
// All options take effect, wherever they stand; the last of a kind counts.
RunSettings read_options(std::span<const char* const> args);

inline bool is_option(const char* arg) { return arg[0] == '-'; }
// -b and -o consume the argument after them.
inline bool option_takes_value(const char* arg) { return arg[0] == '-' && (arg[1] == 'b' || arg[1] == 'o'); }

}  // namespace dudozivo
