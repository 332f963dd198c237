#include "run.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "checksum/checksum.hpp"
#include "extract.hpp"
#include "image/image.hpp"
#include "image/reader.h"
#include "options.hpp"
#include "output.hpp"
#include "program/program.hpp"

namespace dudozivo {
namespace {

// The image read whole; an empty one has no bytes and length 0.
struct LoadedImage {
    std::unique_ptr<unsigned char[], FreeBytes> bytes;
    std::size_t length = 0;
    const unsigned char* data() const {
        static const unsigned char none[1] = {};
        return bytes ? bytes.get() : none;
    }
};

// Reads the image whole; false after its error line.
bool load_image(const char* path, LoadedImage& image) {
    WholeFile whole = read_whole(path, MAX_FILE_SIZE);
    if (whole.outcome == WholeRead::refused) {
        report_file(path, whole.error);
        return false;
    }
    image.length = static_cast<std::size_t>(whole.length);
    image.bytes = std::move(whole.bytes);
    return true;
}

// Where the entries begin, and whether that was searched for.
struct Start {
    std::uint64_t offset = 0;
    bool found = false;
};

// The length of the base file, or false after its error line.
bool base_length(const char* path, std::uint64_t* length) {
    const platform::File f = path[0] != '\0' ? platform::open_regular_for_read(path, MAX_FILE_SIZE, length)
                                             : (errno = ENOENT, platform::File{});
    if (!f.is_open()) {
        report_file(path, errno);
        return false;
    }
    platform::close_file(f);
    return true;
}

// The start search in linear time when memory for its marks can be had,
// else in the search that needs none; false when the image holds no chain,
// whole or damaged.
bool search_start(const LoadedImage& image, dudozivo_search* search) {
    auto* marks = static_cast<unsigned char*>(std::calloc(DUDOZIVO_MARKS_SIZE(image.length), 1));
    const int found = dudozivo_search_start(image.data(), image.length, marks, search);
    std::free(marks);
    return found != 0;
}

// A note for every entry magic number that the search passed over before
// the start: a base's code holds the magic numbers, so they are no error,
// but a reader of the listing learns what the search did not take.
void note_magic_before(const char* image_path, const LoadedImage& image, std::size_t start) {
    const unsigned char* bytes = image.data();
    for (std::size_t at = 0; at < start && image.length - at >= 4; ++at) {
        if (bytes[at] == 0x70 && dudozivo_le32(bytes + at) == DUDOZIVO_ENTRY_MAGIC_NUM) {
            report_magic_before_start(image_path, at);
        }
    }
}

// The start given by -b or --offset, or searched for; false after the error
// line. A damaged chain is listed from the record linked to it, so that the
// walk stops at the damage and the run fails, as with -b.
bool find_start(const ListOptions& options, const LoadedImage& image, Start* start) {
    if (options.base_path != nullptr) {
        if (!base_length(options.base_path, &start->offset)) return false;
    } else if (options.offset_given) {
        start->offset = options.offset;
    } else {
        dudozivo_search search;
        if (!search_start(image, &search)) {
            report_no_chain(options.image_path);
            return false;
        }
        note_magic_before(options.image_path, image, search.start);
        start->offset = search.start;
        start->found = true;
    }
    if (start->offset > image.length) {
        report_start_past_end(options.image_path, start->offset, image.length);
        return false;
    }
    return true;
}

// Lists (and extracts) every entry of the chain from the start; the walk
// tells where and why the chain ended.
bool list_entries(const ListOptions& options, const LoadedImage& image, const Start& start,
                  const ExtractionDirectory& directory, dudozivo_walk* walk, std::size_t* count) {
    bool all_extracted = true;
    dudozivo_entry entry;
    dudozivo_walk_begin(walk, image.data(), image.length, static_cast<std::size_t>(start.offset));
    while (dudozivo_walk_next(walk, &entry)) {
        ++*count;
        print_entry(entry, rom_area_checksums(entry.ext, entry.data, entry.size));
        if (directory.dir.is_open() && !extract_entry(options.image_path, directory, entry, options.force)) {
            all_extracted = false;
        }
    }
    return all_extracted;
}

// The total line, after the error line of a chain that ends in a malformed
// record; false for such a chain.
bool total(const char* image_path, const dudozivo_walk& walk, std::size_t count) {
    const bool end_record = walk.stop == DUDOZIVO_STOP_END_RECORD;
    const bool clean = end_record || walk.stop == DUDOZIVO_STOP_END_OF_DATA;
    if (!clean) report_malformed(image_path, walk);
    const std::size_t after = walk.offset + (end_record ? DUDOZIVO_HEADER_SIZE : 0);
    print_total(count, end_record, walk.length - after);
    return clean;
}

}  // namespace

int run_list(std::span<const char* const> args) {
    const ParsedList parsed = parse_list_options(args);
    switch (parsed.action) {
        case ListAction::usage_error: print_usage_error(parsed.error.c_str()); return LIST_USAGE;
        case ListAction::help: print_help(); return LIST_OK;
        case ListAction::version: print_version(); return LIST_OK;
        case ListAction::run: break;
    }
    const ListOptions& options = parsed.options;

    build_crc_table();
    LoadedImage image;
    if (!load_image(options.image_path, image)) return LIST_FAILED;

    Start start;
    if (!find_start(options, image, &start)) return LIST_FAILED;
    print_start(start.offset, start.found);

    bool whole = true;
    ExtractionDirectory directory;
    if (options.extract_dir != nullptr) {
        directory = open_extraction_directory(options.extract_dir);
        whole = directory.dir.is_open();
    }
    dudozivo_walk walk;
    std::size_t count = 0;
    if (!list_entries(options, image, start, directory, &walk, &count)) whole = false;
    close_extraction_directory(directory);

    if (!total(options.image_path, walk, count)) whole = false;
    return whole ? LIST_OK : LIST_FAILED;
}

}  // namespace dudozivo
