#include "run.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ahead.hpp"
#include "checks.hpp"
#include "checksum/checksum.hpp"
#include "extract.hpp"
#include "image/reader.h"
#include "image/search.h"
#include "json.hpp"
#include "kinds.hpp"
#include "options.hpp"
#include "output.hpp"
#include "pieces.hpp"
#include "program/program.hpp"
#include "search.hpp"

namespace dudozivo {
namespace {

// Opens a regular file of any length for reading; an empty path names no
// file.
platform::File open_for_reading(const char* path, std::uint64_t* length) {
    return path[0] != '\0' ? platform::open_regular_for_read(path, UINT64_MAX, length)
                            : (errno = ENOENT, platform::File{});
}

// The length of the base file, or false with *err set.
bool base_length(const char* path, std::uint64_t* length, int* err) {
    const platform::File f = open_for_reading(path, length);
    if (!f.is_open()) {
        *err = errno;
        return false;
    }
    platform::close_file(f);
    return true;
}

// Where the entries begin, and whether that was searched for.
struct Start {
    std::uint64_t offset = 0;
    bool found = false;
};

// The run's state: what it found so far, and the document it writes.
class Listing {
public:
    explicit Listing(const ListOptions& options) : options_(options) {}

    int run();

private:
    const ListOptions& options_;
    platform::File file_;
    std::optional<ImageBytes> image_;  // once the file is open
    SumsAhead ahead_;                  // the sums taken ahead on a second thread, once the start is known
    JsonDocument json_;
    bool failed_ = false;
    std::optional<EntryChecks> checks_;  // once the start is known
    std::vector<Finding> findings_;
    JsonSizeLimit size_;

    // Reports the problem; errors fail the run, and findings with --check.
    void add(const Problem& problem);
    void add(const Finding& finding);

    bool open_image(int* err);
    void note_magic_before(std::uint64_t start);
    bool find_start(Start* start);
    void list_entries(const Start& start, const ExtractionDirectory& directory, dudozivo_read64_walk* walk,
                      Entry* last, std::uint64_t* count);
    void entry(const Entry& entry, std::uint64_t index, std::uint64_t next, const ExtractionDirectory& directory);
    void total(const dudozivo_read64_walk& walk, const Entry& last, std::uint64_t count, JsonEnd* end);
    void size_limit(const Start& start, const dudozivo_read64_walk& walk);
    int finish(const JsonEnd& end);
};

void Listing::add(const Problem& problem) {
    const bool fails = problem.level == Level::error || (problem.level == Level::finding && options_.check);
    if (fails) failed_ = true;
    Problem shown = problem;
    if (!fails) shown.level = Level::note;
    report_problem(options_.image_path, shown);
    if (options_.json) json_.problem(problem);
}

void Listing::add(const Finding& finding) {
    Problem p;
    p.offset = finding.offset;
    p.kind = finding.kind;
    p.text = finding.text;
    p.level = Level::finding;
    add(p);
}

// Opens the image, of any length, to be read in pieces; false with *err
// set.
bool Listing::open_image(int* err) {
    std::uint64_t length = 0;
    file_ = open_for_reading(options_.image_path, &length);
    if (!file_.is_open()) {
        *err = errno;
        return false;
    }
    platform::read_ahead(file_);
    image_.emplace(file_, length, options_.image_path);
    return true;
}

// A line for every entry magic number that the search passed over before
// the start. A base's code holds the magic numbers, so most are no error,
// only a note, so that a reader of the listing learns what the search did
// not take. A header that reads like the packer's is a finding: the first
// entry of an image whose size field is damaged stands so before the
// second, which the search then takes for the start.
void Listing::note_magic_before(std::uint64_t start) {
    ImageBytes& image = *image_;
    const std::uint64_t length = image.length();
    const std::uint64_t end = length >= 4 ? std::min(start, length - 3) : 0;  // where four bytes still stand
    for (std::uint64_t begin = 0; begin < end;) {
        std::size_t got = 0;
        const unsigned char* bytes = image.run(begin, end - begin, &got);
        for (std::size_t i = 0; i < got; ++i) {
            const void* hit = std::memchr(bytes + i, DUDOZIVO_ENTRY_MAGIC_FIRST_BYTE, got - i);
            if (hit == nullptr) break;
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes);
            const std::uint64_t at = begin + i;
            if (dudozivo_le32(image.at(at, 4)) != DUDOZIVO_ENTRY_MAGIC_NUM) continue;
            const unsigned char* h = length - at >= DUDOZIVO_HEADER_SIZE ? image.at(at, DUDOZIVO_HEADER_SIZE) : nullptr;
            if (h != nullptr && dudozivo_header_named(h)) {
                add(header_before_start_problem(at, reinterpret_cast<const char*>(h + DUDOZIVO_NAME_OFFSET),
                                                reinterpret_cast<const char*>(h + DUDOZIVO_EXT_OFFSET)));
            } else {
                add(magic_before_start_problem(at));
            }
        }
        begin += got;
    }
}

// The start given by -b or --offset, or searched for; false after the error
// line. A damaged chain is listed from the record linked to it, so that the
// walk stops at the damage and the run fails, as with -b.
bool Listing::find_start(Start* start) {
    if (options_.base_path != nullptr) {
        int err = 0;
        if (!base_length(options_.base_path, &start->offset, &err)) {
            add(file_problem(Shape::file, kind_name(Kind::base_not_read), 0, options_.base_path, err));
            return false;
        }
    } else if (options_.offset_given) {
        start->offset = options_.offset;
    } else {
        dudozivo_search64 search;
        if (!search_start_bounded(*image_, &search)) {
            add(no_chain_problem());
            return false;
        }
        note_magic_before(search.start);
        start->offset = search.start;
        start->found = true;
    }
    if (start->offset > image_->length()) {
        add(start_past_end_problem(start->offset, image_->length()));
        return false;
    }
    return true;
}

// One whole entry: its line (or its object in the document), its findings,
// its extraction, and the size limit.
void Listing::entry(const Entry& entry, std::uint64_t index, std::uint64_t next, const ExtractionDirectory& directory) {
    const EntrySums sums = sums_of(ahead_, entry, index, next, *image_);
    if (options_.json) {
        json_.entry(entry, sums.crc, sums.rom);
    } else {
        print_entry(entry, sums.rom);
    }
    findings_.clear();
    checks_->check(entry, findings_);
    for (const Finding& f : findings_) add(f);
    if (size_.given && !size_.over && next > size_.limit) {
        size_.over = true;
        size_.first_offset = entry.offset;
        size_.first_what = "entry";
        char file_name[FILE_NAME_SIZE];
        entry_file_name(entry.name(), entry.ext(), file_name);
        size_.first_name = file_name;  // raw bytes; shown escaped, or in the document's form
        size_.by = next - size_.limit;
    }
    Problem problem;
    if (directory.dir.is_open() &&
        !extract_entry(directory, entry, checks_->first_of_name(), options_.force, *image_, &problem)) {
        add(problem);
    }
}

// Lists (and extracts) every entry of the chain from the start; the walk
// tells where and why the chain ended, and *last holds the bytes it read
// there.
void Listing::list_entries(const Start& start, const ExtractionDirectory& directory, dudozivo_read64_walk* walk,
                           Entry* last, std::uint64_t* count) {
    checks_.emplace(*image_, start.offset);
    *walk = walk_from(*image_, start.offset);
    start_sums_ahead(ahead_, file_, image_->length(), start.offset, options_.json, ahead_mode());
    while (dudozivo_read64_step(walk, last)) {
        entry(*last, *count, walk->offset, directory);
        ++*count;
    }
    stop_sums_ahead(ahead_);
    if (checks_->names_lost()) {
        // Reading the disk failed: a check that was not made fails the run.
        Problem p;
        p.shape = Shape::of_image;
        p.kind = kind_name(Kind::names_unchecked);
        p.text = "the names' scratch file could not be read back; some duplicate names may be unreported";
        add(p);
    }
}

// The total line, after the error line of a chain that ends in a malformed
// record, and the finding on bytes after the end record.
void Listing::total(const dudozivo_read64_walk& walk, const Entry& last, std::uint64_t count, JsonEnd* end) {
    const bool end_record = walk.stop == DUDOZIVO_STOP_END_RECORD;
    if (!dudozivo_stop_is_clean(walk.stop)) add(malformed_problem(walk, last.header));
    const std::uint64_t after = walk.offset + (end_record ? DUDOZIVO_HEADER_SIZE : 0);
    end->walk = &walk;
    end->trailing_offset = after;
    end->trailing = walk.length - after;
    if (!options_.json) print_total(count, end_record, walk.length - after);
    if (end_record) {
        findings_.clear();
        check_trailing(after, walk.length - after, findings_);
        for (const Finding& f : findings_) add(f);
    }
}

// The bytes used and free under --max-size, and the record that first
// crosses the limit when the image does not fit: the base, an entry (found
// on the walk), the end record, or what follows the chain.
void Listing::size_limit(const Start& start, const dudozivo_read64_walk& walk) {
    if (!size_.given) return;
    size_.used = image_->length();
    const std::uint64_t limit = size_.limit;
    if (start.offset > limit) {
        size_.over = true;
        size_.first_offset = 0;
        size_.first_what = "base";
        size_.first_name.clear();  // an entry found on the walk lies after it
        size_.by = start.offset - limit;
    } else if (!size_.over) {
        const bool end_record = walk.stop == DUDOZIVO_STOP_END_RECORD;
        const std::uint64_t chain_end = walk.offset + (end_record ? DUDOZIVO_HEADER_SIZE : 0);
        if (end_record && chain_end > limit) {
            size_.over = true;
            size_.first_offset = walk.offset;
            size_.first_what = "end record";
            size_.by = chain_end - limit;
        } else if (size_.used > limit) {
            size_.over = true;
            size_.first_offset = chain_end;
            size_.first_what = "trailing bytes";
            size_.by = size_.used - limit;
        }
    }
    if (!options_.json) print_size(limit, size_.used);
    if (!size_.over) return;
    Problem p;
    p.offset = size_.first_offset;
    p.kind = kind_name(Kind::over_size_limit);
    char shown[ESCAPED_SIZE + ESCAPED_SIZE];
    escape_field(size_.first_name.c_str(), shown);
    const std::string what =
        size_.first_name.empty() ? std::string("the ") + size_.first_what : "entry \"" + std::string(shown) + "\"";
    p.text = what + " ends " + std::to_string(size_.by) + " bytes past the size limit of " + std::to_string(limit) +
             " bytes; the image is " + std::to_string(size_fit(limit, size_.used).over) + " bytes too big";
    add(p);
    if (!size_.first_name.empty()) size_.first_name = json_bytes(size_.first_name.c_str());
}

int Listing::finish(const JsonEnd& end) {
    const int status = failed_ ? LIST_FAILED : LIST_OK;
    if (options_.json) json_.finish(end, size_, options_.check, status);
    stop_sums_ahead(ahead_);
    image_.reset();
    if (file_.is_open()) platform::close_file(file_);
    file_ = platform::File{};
    return status;
}

int Listing::run() {
    build_crc_table();
    int err = 0;
    if (!open_image(&err)) {
        add(file_problem(Shape::file, kind_name(Kind::image_not_read), 0, options_.image_path, err));
        if (options_.json) json_.begin(options_.image_path, std::nullopt, false, 0, false);
        return finish(JsonEnd{});
    }
    size_.given = options_.max_size_given;
    size_.limit = options_.max_size;

    Start start;
    if (!find_start(&start)) {
        if (options_.json) json_.begin(options_.image_path, image_->length(), false, 0, false);
        return finish(JsonEnd{});
    }
    if (options_.json) {
        json_.begin(options_.image_path, image_->length(), true, start.offset, start.found);
    } else {
        print_start(start.offset, start.found);
    }

    ExtractionDirectory directory;
    if (options_.extract_dir != nullptr) {
        Problem problem;
        directory = open_extraction_directory(options_.extract_dir, &problem);
        if (!directory.dir.is_open()) add(problem);
    }
    dudozivo_read64_walk walk{};
    Entry last{};
    std::uint64_t count = 0;
    list_entries(start, directory, &walk, &last, &count);
    close_extraction_directory(directory);

    JsonEnd end;
    total(walk, last, count, &end);
    size_limit(start, walk);
    return finish(end);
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
    Listing listing(parsed.options);
    return listing.run();
}

}  // namespace dudozivo
