// Entry point of the lister on POSIX systems.
#include <span>

#include "run.hpp"
#include "program/program.hpp"

int main(int argc, char** argv) {
    const dudozivo::StartUp start_up = dudozivo::start_program();
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
    return dudozivo::finish_program(start_up, dudozivo::run_list(args));
}
