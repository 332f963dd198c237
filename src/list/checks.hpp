// What a loader author needs to know about an image beyond its being whole:
// the findings of --check. Each is named with the offset of its entry.
// Without --check they are notes; with it, any of them fails the run.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "image/reader.h"

namespace dudozivo {

// One finding: where, a fixed word for scripts, and the text of its line.
struct Finding {
    std::uint64_t offset = 0;
    const char* kind = "";
    std::string text;
};

// The checks that need more than one entry: the names seen so far.
class EntryChecks {
public:
    // Adds the findings for one whole entry of the walk to `out`; the entries
    // come in the walk's order. Misalignment is found on the first entry only,
    // as it holds for all of them alike.
    void check(const dudozivo_entry& entry, std::vector<Finding>& out);

private:
    std::unordered_map<std::string, std::uint64_t> exact_;   // name and ext, to the first entry's offset
    std::unordered_map<std::string, std::uint64_t> folded_;  // the same with A-Z folded to a-z
    bool first_entry_ = true;
};

// The findings of an iNES entry (extension "nes" in any case, as the
// checksums take it): a header that announces more than the entry holds, a
// trainer, NES 2.0 size bits beyond the 8-bit counts, bytes after the CHR
// area.
void check_ines(const dudozivo_entry& entry, std::vector<Finding>& out);

// The bytes after the end record, at `offset`.
void check_trailing(std::uint64_t offset, std::uint64_t count, std::vector<Finding>& out);

}  // namespace dudozivo
