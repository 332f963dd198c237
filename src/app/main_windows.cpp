// Entry point on Windows. A console hands the program its command line as
// one string, patterns unexpanded; the tool splits and expands it itself, in
// the ANSI code page and with the narrow API, so that every path stays the
// bytes that were typed. The C runtime's own argument vector is not used.
#include <cerrno>
#include <span>

#include "program/cmdline.hpp"
#include "program/program.hpp"
#include "run.hpp"

int main() {
    const dudozivo::StartUp start_up = dudozivo::start_program();
    dudozivo::ArgList args;
    if (!dudozivo::arguments_from_command_line(args)) {
        dudozivo::report_file_error(nullptr, ENOMEM);
        return 1;
    }
    // The program name comes first; the run takes what follows it.
    const int status = dudozivo::run(std::span<const char* const>(args.argv() + 1, args.size() - 1));
    return dudozivo::finish_program(start_up, status);
}
