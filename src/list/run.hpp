// The lister's whole run, from the argument vector to the exit status.
#pragma once

#include <span>

namespace dudozivo {

// Exit statuses of the lister.
constexpr int LIST_OK = 0;         // a whole image, every entry listed (and extracted)
constexpr int LIST_FAILED = 1;     // a malformed image, or a file that could not be read or written
constexpr int LIST_USAGE = 2;      // a usage error

// args: the arguments after the program name. Standard output is left
// buffered; the caller flushes it.
int run_list(std::span<const char* const> args);

}  // namespace dudozivo
