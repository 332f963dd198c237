// Entry point of the packer in the page (web/): the page writes the base and
// the inputs into Emscripten's in-memory file system and calls this with the
// argument vector it built, program name first, as main receives it. The
// console lines reach the page through standard output and the error stream.
#include <span>

#include "program/program.hpp"
#include "run.hpp"

extern "C" int dudozivo_web_pack(int argc, const char* const* argv) {
    const dudozivo::StartUp start_up = dudozivo::start_program();
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
    return dudozivo::finish_program(start_up, dudozivo::run(args));
}
