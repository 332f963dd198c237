#include "checks.hpp"

#include <cstring>

#include "extract.hpp"
#include "pieces.hpp"

namespace dudozivo {
namespace {

constexpr std::size_t INES_HEADER = 16;
constexpr std::uint64_t PRG_UNIT = 16384;
constexpr std::uint64_t CHR_UNIT = 8192;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The name and the extension of the header at `at` are those of `entry`.
bool same_name(const unsigned char* image, std::uint64_t at, const dudozivo_entry& entry, bool fold) {
    const char* name = reinterpret_cast<const char*>(image + at + DUDOZIVO_NAME_OFFSET);
    const char* ext = reinterpret_cast<const char*>(image + at + DUDOZIVO_EXT_OFFSET);
    const auto same = [fold](const char* a, const char* b) {
        for (;; ++a, ++b) {
            if (fold ? ascii_lower(*a) != ascii_lower(*b) : *a != *b) return false;
            if (*a == '\0') return true;
        }
    };
    return same(name, entry.name) && same(ext, entry.ext);
}

bool is_nes(const char* ext) {
    return ascii_lower(ext[0]) == 'n' && ascii_lower(ext[1]) == 'e' && ascii_lower(ext[2]) == 's' && ext[3] == '\0';
}

void add(std::vector<Finding>& out, std::uint64_t offset, const char* kind, std::string text) {
    out.push_back(Finding{offset, kind, std::move(text)});
}

}  // namespace

std::uint64_t NameTable::hash_of(const dudozivo_entry& entry) const {
    // FNV-1a over the name, a zero, and the extension.
    std::uint64_t h = 0xCBF29CE484222325u;
    const auto take = [&](const char* s) {
        for (;; ++s) {
            h = (h ^ static_cast<unsigned char>(fold_ ? ascii_lower(*s) : *s)) * 0x100000001B3u;
            if (*s == '\0') return;
        }
    };
    take(entry.name);
    take(entry.ext);
    return h;
}

NameTable::Slot& NameTable::probe(const unsigned char* image, const dudozivo_entry& entry, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.rep == NONE || (slot.hash == hash && same_name(image, slot.rep, entry, fold_))) return slot;
    }
}

NameTable::Slot& NameTable::find(const unsigned char* image, const dudozivo_entry& entry) {
    if (slots_.empty()) slots_.resize(64);
    return probe(image, entry, hash_of(entry));
}

void NameTable::take(Slot& slot, const dudozivo_entry& entry, std::uint64_t first) {
    slot.hash = hash_of(entry);
    slot.rep = entry.offset;
    slot.first = first;
    if (++used_ * 2 <= slots_.size()) return;
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
        if (s.rep == NONE) continue;
        std::size_t i = static_cast<std::size_t>(s.hash) & mask;
        while (slots_[i].rep != NONE) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

void NameTable::clear() {
    std::vector<Slot>().swap(slots_);
    used_ = 0;
}

EntryChecks::EntryChecks(const platform::ImageMapping& mapping, const unsigned char* image, std::size_t length,
                         std::size_t start, NameLimits limits)
    : mapping_(mapping), image_(image), length_(length), start_(start), limits_(limits) {}

// The next pass: the names of up to `names` entries from `at` on, and then
// the first entry of the chain that holds each of them, found by a walk over
// the headers from the start to the pass's end.
void EntryChecks::begin_pass(std::size_t at) {
    passes_ = true;
    exact_.clear();
    folded_.clear();
    dudozivo_walk walk;
    dudozivo_entry e;
    std::size_t taken = 0;
    dudozivo_walk_begin(&walk, image_, length_, at);
    PagesBehind ahead(mapping_, at);
    while (taken < limits_.names && dudozivo_walk_next(&walk, &e)) {
        ++taken;
        for (NameTable* table : {&exact_, &folded_}) {
            NameTable::Slot& slot = table->find(image_, e);
            if (slot.rep == NameTable::NONE) table->take(slot, e, NameTable::NONE);
        }
        ahead.reach(walk.offset);
    }
    ahead.finish(walk.offset);
    pass_end_ = walk.offset;
    dudozivo_walk_begin(&walk, image_, length_, start_);
    PagesBehind behind(mapping_, start_);
    while (walk.offset < pass_end_ && dudozivo_walk_next(&walk, &e)) {
        for (NameTable* table : {&exact_, &folded_}) {
            NameTable::Slot& slot = table->find(image_, e);
            if (slot.rep != NameTable::NONE && slot.first == NameTable::NONE) slot.first = e.offset;
        }
        behind.reach(walk.offset);
    }
    behind.finish(walk.offset);
}

void EntryChecks::firsts(const dudozivo_entry& entry, std::uint64_t* exact, std::uint64_t* folded) {
    if (!passes_) {
        // The chain so far: a name not seen yet is taken, while there is room.
        NameTable::Slot& slot = exact_.find(image_, entry);
        if (slot.rep != NameTable::NONE) {
            *exact = slot.first;
            *folded = folded_.find(image_, entry).first;
            return;
        }
        if (exact_.size() < limits_.names) {
            exact_.take(slot, entry, entry.offset);
            NameTable::Slot& f = folded_.find(image_, entry);
            *exact = entry.offset;
            *folded = f.rep != NameTable::NONE ? f.first : entry.offset;
            if (f.rep == NameTable::NONE) folded_.take(f, entry, entry.offset);  // the slots may move
            return;
        }
    }
    if (!passes_ || entry.offset >= pass_end_) begin_pass(entry.offset);
    // Every entry of the pass was taken in it and found by the walk from the
    // start; an entry that was not (none is) counts as the first of its name.
    const NameTable::Slot& e = exact_.find(image_, entry);
    const NameTable::Slot& f = folded_.find(image_, entry);
    *exact = e.first != NameTable::NONE ? e.first : entry.offset;
    *folded = f.first != NameTable::NONE ? f.first : entry.offset;
}

void EntryChecks::check(const dudozivo_entry& entry, std::vector<Finding>& out) {
    const std::uint64_t at = entry.offset;
    const std::string name = shown_file_name(entry.name, entry.ext);
    std::uint64_t exact = at, folded = at;
    firsts(entry, &exact, &folded);
    first_of_name_ = exact;
    if (exact != at) {
        add(out, at, "duplicate-name",
            "name \"" + name + "\" also at offset " + std::to_string(exact) + "; a lookup finds only that one");
    } else if (folded != at) {
        add(out, at, "duplicate-name-case",
            "name \"" + name + "\" differs only in letter case from the one at offset " + std::to_string(folded) +
                "; one file on a case-insensitive file system");
    }
    if (std::strlen(entry.name) == DUDOZIVO_NAME_FIELD - 1) {
        add(out, at, "cut-name", "name \"" + name + "\" is 31 bytes long: probably cut from a longer one");
    }
    const std::size_t fill = dudozivo_fill_size(entry.size);
    for (std::size_t i = 0; i < fill; ++i) {
        if (entry.data[entry.size + i] != 0) {
            add(out, at, "fill-not-zero", "fill after the data is not zero");
            break;
        }
    }
    // Every record is a multiple of four long, so either all entries are
    // aligned or none is: the first entry tells for all.
    const std::uint64_t data_at = at + DUDOZIVO_HEADER_SIZE;
    if (first_entry_ && data_at % 4 != 0) {
        add(out, at, "misaligned",
            "data at offset " + std::to_string(data_at) +
                ", not a multiple of 4 from the start of the file, nor is any entry's after it");
    }
    first_entry_ = false;
    check_ines(entry, out);
}

void check_ines(const dudozivo_entry& entry, std::vector<Finding>& out) {
    if (!is_nes(entry.ext)) return;
    const std::uint64_t at = entry.offset;
    const std::uint64_t size = entry.size;
    const unsigned char* h = entry.data;
    if (size < INES_HEADER) {
        add(out, at, "ines-cut",
            "iNES entry of " + std::to_string(size) + " bytes, shorter than its 16-byte header; the checksums are zero");
        return;
    }
    const std::uint64_t prg = h[4] * PRG_UNIT, chr = h[5] * CHR_UNIT;
    const std::uint64_t held = size - INES_HEADER;
    if (held < prg + chr) {
        add(out, at, "ines-cut",
            "iNES header announces " + std::to_string(prg) + " bytes of PRG and " + std::to_string(chr) +
                " of CHR, the entry holds " + std::to_string(held) + " after the header; the checksums are zero");
    }
    if ((h[6] & 0x04) != 0) {
        add(out, at, "ines-trainer", "iNES trainer: the P checksum covers its 512 bytes and leaves out the last 512 of the PRG area");
    }
    if ((h[7] & 0x0C) == 0x08 && (h[9] & 0xFF) != 0) {
        add(out, at, "ines-nes2-size",
            "NES 2.0 size bits in byte 9 (PRG " + std::to_string(h[9] & 0x0F) + ", CHR " + std::to_string(h[9] >> 4) +
                ") that the checksums' 8-bit counts do not see");
    }
    if (held > prg + chr) {
        add(out, at, "ines-after-chr", std::to_string(held - prg - chr) + " bytes after the CHR area");
    }
}

void check_trailing(std::uint64_t offset, std::uint64_t count, std::vector<Finding>& out) {
    if (count == 0) return;
    add(out, offset, "trailing-bytes", std::to_string(count) + (count == 1 ? " byte" : " bytes") + " after the end record");
}

}  // namespace dudozivo
