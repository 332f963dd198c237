// The packer's whole run, from the argument vector to the exit status.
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
RunSettings read_options(std::span<const char* const> args);

// Runs the packer and returns the exit status: 0 when the image is complete
// and the done line printed, 1 otherwise. Standard output is left buffered;
// the caller flushes it.
int run(std::span<const char* const> args);

}  // namespace dudozivo
