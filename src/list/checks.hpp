// What a loader author needs to know about an image beyond its being whole:
// the findings of --check. Each is named with the offset of its entry.
// Without --check they are notes; with it, any of them fails the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "external_sort.hpp"
#include "image/reader.h"
#include "image_bytes.hpp"

namespace dudozivo {

// One finding: where, a fixed word for scripts (the name of its kind in
// kinds.hpp), and the text of its line.
struct Finding {
    std::uint64_t offset = 0;
    const char* kind = "";
    std::string text;
};

// The checks that need more than one entry. A duplicate is named with the
// first entry of the chain that holds its name. Before the first entry is
// checked, a walk over the chain's headers sorts a (name, offset) record of
// every entry, by the name with A-Z folded to a-z, then by the exact name
// (ExternalSort: bounded memory, n log n, whatever the number of entries);
// in that order each entry follows the first of its exact name. The first
// entries of names that differ only in letter case are sorted once more
// for theirs, and the entries that are not the first are sorted by their
// offsets, so that the walk of the listing meets their findings in its own
// order. Tests take small limits to reach the scratch file and the levels
// of merging.
class EntryChecks {
public:
    // The chain of `image` that begins at `start`.
    EntryChecks(ImageBytes& image, std::uint64_t start, SortLimits sort = {});
    // Adds the findings for one whole entry of the walk to `out`; the entries
    // come in the walk's order. Misalignment is found on the first entry only,
    // as it holds for all of them alike.
    void check(const Entry& entry, std::vector<Finding>& out);
    // The first entry of the chain with the name and extension (byte for
    // byte) of the entry checked last: its own offset when it is that one.
    std::uint64_t first_of_name() const { return first_of_name_; }
    // A record of the names could not be read back from the scratch file:
    // some duplicates may have gone unreported.
    bool names_lost() const;

    // (offset, kind, first): an entry that is not the first of its name.
    using Later = ExternalSort<16>;

private:
    ImageBytes& image_;
    std::uint64_t start_;
    SortLimits sort_;
    std::optional<Later> later_;  // once the names are sorted
    Later::Record next_{};        // the next of them, when has_next_
    bool has_next_ = false;
    bool lost_ = false;
    bool first_entry_ = true;
    std::uint64_t first_of_name_ = 0;

    void sort_names();
    // The first entries of the names of the exact and folded kinds.
    void firsts(const Entry& entry, std::uint64_t* exact, std::uint64_t* folded);
};

// The findings of an iNES entry (extension "nes" in any case, as the
// checksums take it): a header that announces more than the entry holds, a
// trainer, NES 2.0 size bits beyond the 8-bit counts, bytes after the CHR
// area. `first` holds the entry's first bytes, 16 of them or all when it is
// shorter.
void check_ines(const Entry& entry, const unsigned char* first, std::vector<Finding>& out);

// The bytes after the end record, at `offset`.
void check_trailing(std::uint64_t offset, std::uint64_t count, std::vector<Finding>& out);

}  // namespace dudozivo
