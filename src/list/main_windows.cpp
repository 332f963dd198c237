// Entry point of the lister on Windows. It takes one image path and a few
// options, so the C runtime's own splitting of the command line serves; its
// wildcard expansion is switched off, so that a path stays as it was
// written. Console lines go through the C runtime's text mode (CR LF); the
// image and the extracted files are read and written as raw handles.
#include <span>

#include "run.hpp"
#include "program/program.hpp"

int main(int argc, char** argv) {
    const dudozivo::StartUp start_up = dudozivo::start_program();
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
    return dudozivo::finish_program(start_up, dudozivo::run_list(args));
}
