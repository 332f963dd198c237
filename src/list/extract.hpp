// Writing entries out as files, and the check that keeps every file inside
// the directory it is extracted to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/reader.h"
#include "image_bytes.hpp"
#include "program/program.hpp"

namespace dudozivo {

// Why a name or extension field cannot become part of a file name: null
// when it can. Refused are '/', '\', control bytes (below 0x20, and 0x7F),
// "." and "..", and an empty field unless it may be empty (an extension).
const char* unsafe_field_reason(const char* field, bool may_be_empty);

// The file name for an entry: "name.ext", or "name" for an empty ext.
// `out` holds at least FILE_NAME_SIZE bytes.
constexpr std::size_t FILE_NAME_SIZE = DUDOZIVO_NAME_FIELD + DUDOZIVO_EXT_FIELD + 1;
void entry_file_name(const char* name, const char* ext, char* out);

// The field's bytes for a console line: control bytes and 0x7F written as
// \xHH, '\' as "\\", every other byte as it is. `out` holds at
// least ESCAPED_SIZE bytes.
constexpr std::size_t ESCAPED_SIZE = 4 * DUDOZIVO_NAME_FIELD + 1;
void escape_field(const char* field, char* out);
// "name.ext" (or "name" for an empty ext), both fields escaped so.
std::string shown_file_name(const char* name, const char* ext);

// The directory that entries are extracted to, and its path with the
// separator that joins it to a file name in error lines.
struct ExtractionDirectory {
    platform::Directory dir;
    std::string prefix;
};

// Opens (and makes, one level) the directory; not open with *problem
// saying why, unreported.
struct Problem;
ExtractionDirectory open_extraction_directory(const char* path, Problem* problem);
void close_extraction_directory(ExtractionDirectory& directory);

// Writes one entry to the directory as name.ext, replacing an existing file
// only with replace, a run of the image at a time. An entry
// whose name an earlier one at `first_of_name` has (a lookup finds that
// one) is not written: its file is the earlier entry's. False with
// *problem saying why, unreported (a note for such a later entry); a file
// that could not be written whole is removed again.
bool extract_entry(const ExtractionDirectory& directory, const Entry& entry, std::uint64_t first_of_name,
                   bool replace, ImageBytes& image, Problem* problem);

}  // namespace dudozivo
