// The packer's whole run, from the argument vector to the exit status.
#pragma once

#include <span>

namespace dudozivo {

// Runs the packer and returns the exit status: 0 when the image is complete
// and the done line printed, 1 otherwise. Standard output is left buffered;
// the caller flushes it.
// Arguments in unrepresentable (Windows: names that the ANSI code page
// cannot represent) end the run after the banner, with an error line each,
// before anything is read or written.
int run(std::span<const char* const> args, std::span<const char* const> unrepresentable = {});

}  // namespace dudozivo
