// What a loader author needs to know about an image beyond its being whole:
// the findings of --check. Each is named with the offset of its entry.
// Without --check they are notes; with it, any of them fails the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/reader.h"
#include "program/program.hpp"

namespace dudozivo {

// One finding: where, a fixed word for scripts, and the text of its line.
struct Finding {
    std::uint64_t offset = 0;
    const char* kind = "";
    std::string text;
};

// How many names the duplicate checks hold at a time; tests take small
// ones to reach the passes on small images.
struct NameLimits {
    std::size_t names = std::size_t{1} << 17;  // 12 MiB of tables at the most
};

// The names of one kind of comparison (exactly, or with A-Z folded), in an
// open-addressed table of their hashes and offsets: a name is compared
// byte for byte only with the header of the entry its slot points at.
class NameTable {
public:
    static constexpr std::uint64_t NONE = ~std::uint64_t{0};
    struct Slot {
        std::uint64_t hash = 0;
        std::uint64_t rep = NONE;    // an entry that holds the name; NONE: the slot is free
        std::uint64_t first = NONE;  // the first entry of the chain that holds it, once known
    };
    explicit NameTable(bool fold) : fold_(fold) {}
    // The slot of the entry's name, or the free slot where it would go.
    Slot& find(const unsigned char* image, const dudozivo_entry& entry);
    // Takes the free slot `slot` found for `entry`; may move every slot.
    void take(Slot& slot, const dudozivo_entry& entry, std::uint64_t first);
    std::size_t size() const { return used_; }
    void clear();

private:
    bool fold_;
    std::vector<Slot> slots_;  // a power of two long, at most half of them used
    std::size_t used_ = 0;
    std::uint64_t hash_of(const dudozivo_entry& entry) const;
    Slot& probe(const unsigned char* image, const dudozivo_entry& entry, std::uint64_t hash);
};

// The checks that need more than one entry: the names seen so far. A
// duplicate is named with the first entry of the chain that holds its
// name. The first `names` names are kept as the walk meets them; past them
// the rest of the chain is taken in passes of that many entries, each of
// which walks the headers from the start again to find its names' first
// entries, so that memory stays bounded whatever the number of entries.
class EntryChecks {
public:
    // The chain of `image` that begins at `start`; the pages that the
    // passes read are given back behind them.
    EntryChecks(const platform::ImageMapping& mapping, const unsigned char* image, std::size_t length,
                std::size_t start, NameLimits limits = {});
    // Adds the findings for one whole entry of the walk to `out`; the entries
    // come in the walk's order. Misalignment is found on the first entry only,
    // as it holds for all of them alike.
    void check(const dudozivo_entry& entry, std::vector<Finding>& out);
    // The first entry of the chain with the name and extension (byte for
    // byte) of the entry checked last: its own offset when it is that one.
    std::uint64_t first_of_name() const { return first_of_name_; }

private:
    const platform::ImageMapping& mapping_;
    const unsigned char* image_;
    std::size_t length_;
    std::size_t start_;
    NameLimits limits_;
    NameTable exact_{false};  // name and ext
    NameTable folded_{true};  // the same with A-Z folded to a-z
    bool passes_ = false;     // the tables hold one pass's names, not the chain's so far
    std::uint64_t pass_end_ = 0;  // where the entries of the current pass end
    bool first_entry_ = true;
    std::uint64_t first_of_name_ = 0;

    // The first entries of the names of the exact and folded kinds.
    void firsts(const dudozivo_entry& entry, std::uint64_t* exact, std::uint64_t* folded);
    void begin_pass(std::size_t at);
};

// The findings of an iNES entry (extension "nes" in any case, as the
// checksums take it): a header that announces more than the entry holds, a
// trainer, NES 2.0 size bits beyond the 8-bit counts, bytes after the CHR
// area.
void check_ines(const dudozivo_entry& entry, std::vector<Finding>& out);

// The bytes after the end record, at `offset`.
void check_trailing(std::uint64_t offset, std::uint64_t count, std::vector<Finding>& out);

}  // namespace dudozivo
