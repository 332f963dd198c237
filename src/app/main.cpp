// Entry point on POSIX systems: the shell has already expanded any patterns,
// so the argument vector is used exactly as it arrives.
#include <span>

#include "program/program.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
    const dudozivo::StartUp start_up = dudozivo::start_program();
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
    return dudozivo::finish_program(start_up, dudozivo::run(args));
}
