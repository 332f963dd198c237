// Every line the lister writes: its console lines on standard output, and
// its error lines, each of them written after what standard output holds,
// so that both stand in order when they go to one terminal or file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "checksum/checksum.hpp"
#include "image/reader.h"

namespace dudozivo {

void print_help();
void print_version();
// "dudozivo-list: TEXT" and the pointer to --help.
void print_usage_error(const char* text);

// "<START> OFFSET found|given".
void print_start(std::uint64_t start, bool found);
// "<ENTRY> OFFSET SIZE NAME EXT P:XXXXXXXX C:XXXXXXXX"; control bytes in
// the fields shown as \xHH and a backslash as "\\".
void print_entry(const dudozivo_entry& entry, RomChecksums sums);
// "<TOTAL> N entries, end record present|no end record, M bytes follow".
void print_total(std::size_t entries, bool end_record, std::uint64_t trailing);

// The error line of a file that could not be read or written.
void report_file(const char* path, int err);
// "IMAGE: offset N: what is wrong" for the record where the walk stopped.
void report_malformed(const char* image_path, const dudozivo_walk& walk);
void report_no_chain(const char* image_path);
void report_start_past_end(const char* image_path, std::uint64_t start, std::uint64_t length);
// A note (no failure) for an entry magic number that the start search
// passed over.
void report_magic_before_start(const char* image_path, std::size_t at);
// An entry that is not extracted: `what` ("name", "extension" or "file
// name") and its bytes, and why.
void report_not_extracted(const char* image_path, std::size_t offset, const char* what, const char* field,
                          const char* reason);

}  // namespace dudozivo
