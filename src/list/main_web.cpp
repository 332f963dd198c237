// Entry point of the lister in the page (web/), called like the packer's
// with an argument vector on files in Emscripten's in-memory file system.
#include <span>

#include "program/program.hpp"
#include "run.hpp"

extern "C" int dudozivo_web_list(int argc, const char* const* argv) {
    const dudozivo::StartUp start_up = dudozivo::start_program();
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
    return dudozivo::finish_program(start_up, dudozivo::run_list(args));
}
