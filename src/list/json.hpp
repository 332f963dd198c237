// The --json document, written to standard output as the run goes: one
// object with a version field, its entries one to a line, so that an image
// of any number of entries never needs the whole document in memory.
// docs/dudozivo-list-json.md describes every field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "checksum/checksum.hpp"
#include "image/reader.h"
#include "image_bytes.hpp"
#include "output.hpp"
#include "spill.hpp"

namespace dudozivo {

// The version of the document's shape; it changes only when a field is
// taken away or changes its meaning.
constexpr int JSON_VERSION = 1;

// Bytes as a JSON string that maps back to the same bytes: every byte from
// 0x20 to 0x7E stands for itself but '%', every other byte (and '%') is
// written as '%' and two upper-case hexadecimal digits.
std::string json_bytes(const char* bytes, std::size_t n);
std::string json_bytes(const char* text);

// Where the walk ended, and what the size limit found.
struct JsonEnd {
    const dudozivo_read64_walk* walk = nullptr;  // null when no walk was made
    std::uint64_t trailing_offset = 0;
    std::uint64_t trailing = 0;
};
struct JsonSizeLimit {
    bool given = false;
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
    bool over = false;
    std::uint64_t first_offset = 0;  // of the first record that crosses the limit
    const char* first_what = "";     // "base", "entry", "end record" or "trailing bytes"
    std::string first_name;          // of an entry, in json_bytes form
    std::uint64_t by = 0;            // the bytes that record reaches past the limit
};

class JsonDocument {
public:
    // The head: version, image (its length none when it could not be
    // opened), start (none when not known), and the opening of the entry
    // list.
    void begin(const char* image_path, std::optional<std::uint64_t> length, bool start_known, std::uint64_t start,
               bool found);
    void entry(const Entry& entry, std::uint32_t crc, RomChecksums sums);
    // A problem, for the list near the document's end; it is kept (in a
    // scratch file once there are many) until then.
    void problem(const Problem& problem);
    // The rest, and the document's end.
    void finish(const JsonEnd& end, const JsonSizeLimit& size, bool check, int status);

private:
    bool first_entry_ = true;
    bool first_problem_ = true;
    Spill problems_;
};

}  // namespace dudozivo
