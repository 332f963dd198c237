/*
 * Reads the options in one left-to-right pass and skips inputs, which run() finds in its own walk
 * over the same arguments.
 */
#include "options.hpp"

#include <cstddef>

namespace dudozivo {
namespace {

const char* value_after(std::span<const char* const> args, std::size_t i) {
    return i + 1 < args.size() ? args[i + 1] : nullptr;
}

}  // namespace

RunSettings read_options(std::span<const char* const> args) {
    RunSettings settings;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const char* arg = args[i];
        if (!is_option(arg)) continue;
        switch (arg[1]) {
            // value_after sees i before the increment, which then steps over the value: in "-b
            // -c", "-c" becomes the base path and sets no end record.
            case 'b': settings.base_path = value_after(args, i++); break;
            case 'c': settings.end_record = true; break;
            case 'o': settings.out_path = value_after(args, i++); break;
            default: break;  // unknown options are passed over silently
        }
    }
    return settings;
}

}  // namespace dudozivo
