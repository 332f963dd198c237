// The packer's whole run, from the argument vector to the exit status.
#pragma once

#include <span>

namespace dudozivo {

// Runs the packer and returns the exit status: 0 when the image is complete
// and the done line printed, 1 otherwise. Standard output is left buffered;
// the caller flushes it.
int run(std::span<const char* const> args);

}  // namespace dudozivo
