// Entry point of the lister on Windows. It takes one image path and a few
// options: the command line is split as the C runtime splits it, from its
// wide form taken into the ANSI code page, and never expanded, so that a
// path stays as it was written; a name that the code page cannot represent
// ends the run with status 1 before anything is read. Console lines go
// through the C runtime's text mode (CR LF); the image and the extracted
// files are read and written as raw handles.
#include <cerrno>
#include <span>

#include "program/cmdline.hpp"
#include "program/program.hpp"
#include "run.hpp"

int main() {
    const dudozivo::StartUp start_up = dudozivo::start_program();
    dudozivo::ArgList args;
    if (!dudozivo::arguments_from_command_line(args, false)) {
        dudozivo::report_file_error(nullptr, ENOMEM);
        return 1;
    }
    bool representable = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (!args.unrepresentable(i)) continue;
        dudozivo::report_unrepresentable_name(args.text(i));
        representable = false;
    }
    if (!representable) return dudozivo::finish_program(start_up, 1);
    // The program name comes first; the run takes what follows it.
    const std::span<const char* const> list_args(args.argv() + 1, args.size() - 1);
    return dudozivo::finish_program(start_up, dudozivo::run_list(list_args));
}
