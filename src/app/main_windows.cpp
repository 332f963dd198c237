// Entry point on Windows. A console hands the program its command line as
// one string, patterns unexpanded; the tool splits and expands it itself,
// taken into the ANSI code page, so that every path is the ANSI bytes of
// what was typed. A name that the code page cannot represent ends the run.
// The C runtime's own argument vector is not used.
#include <cerrno>
#include <span>
#include <vector>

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
    std::vector<const char*> unrepresentable;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args.unrepresentable(i)) unrepresentable.push_back(args.text(i));
    }
    // The program name comes first; the run takes what follows it.
    const int status = dudozivo::run(std::span<const char* const>(args.argv() + 1, args.size() - 1), unrepresentable);
    return dudozivo::finish_program(start_up, status);
}
