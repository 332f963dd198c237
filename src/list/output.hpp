// Every line the lister writes: its console lines on standard output, and
// its error lines, each of them written after what standard output holds,
// so that both stand in order when they go to one terminal or file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "checksum/checksum.hpp"
#include "image/reader.h"
#include "image_bytes.hpp"

namespace dudozivo {

void print_help();
void print_version();
// "dudozivo-list: TEXT" and the pointer to --help.
void print_usage_error(const char* text);

// "<START> OFFSET found|given".
void print_start(std::uint64_t start, bool found);
// "<ENTRY> OFFSET SIZE NAME EXT P:XXXXXXXX C:XXXXXXXX"; control bytes in
// the fields shown as \xHH and a backslash as "\\".
void print_entry(const Entry& entry, RomChecksums sums);
// "<TOTAL> N entries, end record present|no end record, M bytes follow".
void print_total(std::uint64_t entries, bool end_record, std::uint64_t trailing);

// One problem the run found, as its error line shows it and as --json lists
// it: where it is, a fixed word for its kind, its text, and how grave it is.
enum class Level { error, finding, note };
enum class Shape {
    at_offset,  // "IMAGE: offset N: TEXT" ("note: TEXT" for a note)
    of_image,   // "IMAGE: TEXT"
    whole,      // "TEXT": the error line of an entry's file, "path: reason"
    file,       // "TEXT": the error line of a file of the run (the image, the base,
                // the extraction directory), of no record
};
struct Problem {
    Shape shape = Shape::at_offset;
    std::uint64_t offset = 0;  // of the record it concerns (none for of_image)
    const char* kind = "";
    std::string text;
    Level level = Level::error;
};

// Writes the problem's error line, after what standard output holds.
void report_problem(const char* image_path, const Problem& problem);
const char* level_name(Level level);

// The word for why a walk stopped, as the document and the problems name it:
// "end-record", "end-of-image", "cut-short", "unknown-magic", ...
const char* stop_kind(dudozivo_stop stop);

// The record where the walk stopped, with what is wrong with it.
// `record` holds the bytes the walk read there (see dudozivo_read64_entry).
Problem malformed_problem(const dudozivo_read64_walk& walk, const unsigned char* record);
Problem no_chain_problem();
Problem start_past_end_problem(std::uint64_t start, std::uint64_t length);
// A file's error line, "path: reason" (the reason alone for an empty path),
// as a problem of the run: of the entry at `offset` (Shape::whole), or of
// no record (Shape::file).
Problem file_problem(Shape shape, const char* kind, std::uint64_t offset, const std::string& path, int err);
// A note (no failure) for an entry magic number that the start search
// passed over.
Problem magic_before_start_problem(std::uint64_t at);
// A finding for an entry header that the start search passed over although
// it reads like one the packer wrote (dudozivo_header_named): the damaged
// first entry of an image looks so, and the search cannot tell it from a
// base that holds such a header.
Problem header_before_start_problem(std::uint64_t at, const char* name, const char* ext);
// A note for an entry left out of the extraction: its name and extension
// are those of the earlier entry at `first`, which a lookup finds and whose
// file it is.
Problem duplicate_not_extracted_problem(std::uint64_t offset, const char* file_name, std::uint64_t first);
// An entry that is not extracted: `what` ("name", "extension" or "file
// name") and its bytes, and why.
Problem not_extracted_problem(std::uint64_t offset, const char* what, const char* field, const char* reason);

// What --max-size tells of an image of `used` bytes: the bytes left under
// the limit, and those past it; one of the two is 0.
struct SizeFit {
    std::uint64_t free = 0;
    std::uint64_t over = 0;
};
SizeFit size_fit(std::uint64_t limit, std::uint64_t used);

// "<SIZE> LIMIT limit, USED used, FREE free, OVER over".
void print_size(std::uint64_t limit, std::uint64_t used);

}  // namespace dudozivo
