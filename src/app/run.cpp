#include "run.hpp"

#include <cstdint>

#include "checksum/checksum.hpp"
#include "image/image.hpp"
#include "options.hpp"
#include "output.hpp"

namespace dudozivo {

int run(std::span<const char* const> args) {
    build_crc_table();
    print_banner();
    if (args.empty()) {
        print_usage();
        return 1;
    }
    const RunSettings settings = read_options(args);
    OutputMark output;
    if (copy_base(settings.out_path, settings.base_path, &output) == 0) return 1;

    // The run goes on past a failed append, but an image with a hole in it
    // is never reported as done. Only APPEND_FAILED tells a failed append:
    // the padded count of the largest inputs wraps to a negative value.
    bool image_whole = true;
    EntryHeader header;
    unsigned char record[ENTRY_HEADER_SIZE];
    for (std::size_t i = 0; i < args.size(); ++i) {
        const char* arg = args[i];
        if (is_option(arg)) {
            if (option_takes_value(arg)) ++i;
            continue;
        }
        const InputFile input = read_whole_file(arg);
        if (input.outcome != WholeRead::read) continue;
        const auto length = static_cast<std::size_t>(input.length);
        fill_entry_header(header, arg, input.length);
        encode_header(header, record);
        if (append_padded(settings.out_path, record, ENTRY_HEADER_SIZE, &output) == APPEND_FAILED) image_whole = false;
        if (append_padded(settings.out_path, input.bytes.get(), length, &output) == APPEND_FAILED) image_whole = false;
        print_report(header, rom_area_checksums(header.ext, input.bytes.get(), length));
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
