#include "run.hpp"

#include <cstdint>
#include <cstdio>

#include "checksum/checksum.hpp"
#include "image/image.hpp"
#include "options.hpp"
#include "output.hpp"
#include "program/program.hpp"

namespace dudozivo {
namespace {

void report_input_is_output(const char* input) { std::fprintf(stderr, "%s: the input is the output file\n", input); }

// Emptying the output would destroy an input that is the same file (its
// own name again, a link to it, a pattern that matched the image of an
// earlier run), and the image would then pack itself. Every such input is
// reported, and the run then ends before anything is written.
bool no_input_is_the_output(const RunSettings& settings, std::span<const char* const> args) {
    if (settings.out_path == nullptr || settings.out_path[0] == '\0') return true;
    bool none = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const char* arg = args[i];
        if (is_option(arg)) {
            if (option_takes_value(arg)) ++i;
            continue;
        }
        if (arg[0] != '\0' && platform::same_existing_file(settings.out_path, arg)) {
            report_input_is_output(arg);
            none = false;
        }
    }
    return none;
}

}  // namespace

int run(std::span<const char* const> args, std::span<const char* const> unrepresentable) {
    build_crc_table();
    print_banner();
    if (args.empty()) {
        print_usage();
        return 1;
    }
    if (!unrepresentable.empty()) {
        for (const char* name : unrepresentable) report_unrepresentable_name(name);
        return 1;
    }
    const RunSettings settings = read_options(args);
    if (!no_input_is_the_output(settings, args)) return 1;
    OutputMark output;
    if (copy_base(settings.out_path, settings.base_path, &output) == 0) return 1;

    // The run goes on past a failed append, but an image with a hole in it
    // is never reported as done. Only APPEND_FAILED tells a failed append:
    // the padded count of the largest inputs wraps to a negative value.
    bool image_whole = true;
    EntryHeader header;
    unsigned char record[ENTRY_HEADER_SIZE];
    InputWindow window;  // every input passes through it, whatever its length
    for (std::size_t i = 0; i < args.size(); ++i) {
        const char* arg = args[i];
        if (is_option(arg)) {
            if (option_takes_value(arg)) ++i;
            continue;
        }
        OpenInput input = open_input(arg, window);
        if (input.outcome != WholeRead::read) continue;
        // An input that did not exist before the run may be the image by
        // now; it is never packed into itself.
        if (is_marked_output(output, input)) {
            report_input_is_output(arg);
            if (input.file.is_open()) platform::close_file(input.file);
            continue;
        }
        fill_entry_header(header, arg, input.length);
        encode_header(header, record);
        // The checksums are taken from the pieces as they are written; the
        // areas are known from the first bytes read and the length.
        RomAreaStream areas = start_rom_areas(header.ext, window.bytes.get(), input.first,
                                              static_cast<std::uint64_t>(input.length));
        PieceWatcher watcher;  // none for an input without checksums: its bytes need not be seen
        if (areas.active) {
            watcher = {[](void* context, const unsigned char* bytes, std::size_t n) {
                           take_rom_bytes(*static_cast<RomAreaStream*>(context), bytes, n);
                       },
                       &areas};
        }
        const std::uint64_t entry_start = output.length;
        if (append_padded(settings.out_path, record, ENTRY_HEADER_SIZE, &output) == APPEND_FAILED) image_whole = false;
        // An image that was removed or replaced cannot be made whole again,
        // and its path may lead to another file by now: the run ends here,
        // with nothing more read, written or reported.
        if (output.lost) {
            if (input.file.is_open()) platform::close_file(input.file);
            return 1;
        }
        const InputAppend appended = append_input(settings.out_path, input, window, entry_start, &output, watcher);
        if (!appended.output_ok) image_whole = false;
        if (output.lost) return 1;
        // An input that shrank while it was read left no entry; the run
        // goes on as for one refused at the start.
        if (appended.input_ok) print_report(header, areas.sums);
    }
    if (settings.end_record) {
        make_end_record(header);
        encode_header(header, record);
        if (append_padded(settings.out_path, record, ENTRY_HEADER_SIZE, &output) == APPEND_FAILED) image_whole = false;
    }
    if (!image_whole) return 1;
    print_done(settings.out_path);
    return 0;
}

}  // namespace dudozivo
