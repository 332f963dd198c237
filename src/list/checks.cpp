#include "checks.hpp"

#include <cstring>

#include "checksum/checksum.hpp"
#include "extract.hpp"
#include "kinds.hpp"

namespace dudozivo {
namespace {

void add(std::vector<Finding>& out, std::uint64_t offset, const char* kind, std::string text) {
    // Finding keeps the `kind` pointer and not a copy, so callers pass string literals.
    out.push_back(Finding{offset, kind, std::move(text)});
}

}  // namespace

namespace {

// A name record: the name's bytes (zero-padded to 31) and the extension's
// (to 3) with A-Z folded to a-z, then a bit for each of those 34 bytes that
// was an upper-case letter (5 bytes), then the entry's offset in 6 bytes,
// big-endian. Neither field holds a zero byte before its end, so padding
// keeps names apart. In their order the names that differ only in letter
// case stand together, within them each exact name, and within that its
// entries by offset.
using NameSort = ExternalSort<48>;
constexpr std::size_t FOLDED_KEY = DUDOZIVO_NAME_FIELD - 1 + DUDOZIVO_EXT_FIELD - 1;
constexpr std::size_t EXACT_KEY = FOLDED_KEY + 5;
constexpr std::size_t OFFSET_AT = EXACT_KEY;
static_assert(OFFSET_AT + 6 <= 48);

void put_offset(unsigned char* to, std::uint64_t offset) {
    for (int i = 5; i >= 0; --i, offset >>= 8) to[i] = static_cast<unsigned char>(offset);
}

std::uint64_t get_offset(const unsigned char* from) {
    std::uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v = v << 8 | from[i];
    return v;
}

NameSort::Record name_record(const Entry& entry) {
    NameSort::Record r{};
    const auto take = [&r](const char* s, std::size_t k) {
        for (; *s != '\0'; ++s, ++k) {
            r[k] = static_cast<unsigned char>(fold_ascii_letter(*s));
            if (r[k] != static_cast<unsigned char>(*s)) r[FOLDED_KEY + k / 8] |= static_cast<unsigned char>(0x80u >> (k % 8));
        }
    };
    take(entry.name(), 0);
    take(entry.ext(), DUDOZIVO_NAME_FIELD - 1);
    put_offset(r.data() + OFFSET_AT, entry.offset);
    return r;
}

// The same record without the letter-case bits: ordered by the folded name
// and the offset alone.
NameSort::Record folded_record(NameSort::Record r) {
    std::memset(r.data() + FOLDED_KEY, 0, EXACT_KEY - FOLDED_KEY);
    return r;
}

// The kinds of a later entry, in the order its record sorts.
constexpr unsigned char LATER_EXACT = 0, LATER_FOLDED = 1;

void add_later(EntryChecks::Later& later, const NameSort::Record& r, unsigned char kind, const NameSort::Record& first) {
    EntryChecks::Later::Record l{};
    std::memcpy(l.data(), r.data() + OFFSET_AT, 6);
    l[6] = kind;
    std::memcpy(l.data() + 7, first.data() + OFFSET_AT, 6);
    later.add(l);
}

// Every entry after the first of its exact name becomes a later record of
// that kind. The first entries of two or more exact names that differ only
// in letter case go on to `folded`; a folded name that only one exact name
// has needs no more, and a record of it waits in `alone` until a second
// one shows up.
void exact_later(NameSort& names, NameSort& folded, EntryChecks::Later& later) {
    names.finish();
    NameSort::Record r, first{}, alone{};
    bool any = false, waiting = false;
    while (names.next(r)) {
        const bool same_folded = any && std::memcmp(r.data(), first.data(), FOLDED_KEY) == 0;
        if (same_folded && std::memcmp(r.data() + FOLDED_KEY, first.data() + FOLDED_KEY, EXACT_KEY - FOLDED_KEY) == 0) {
            add_later(later, r, LATER_EXACT, first);
            continue;
        }
        if (same_folded) {
            if (waiting) folded.add(folded_record(alone));
            waiting = false;
            folded.add(folded_record(r));
        } else {
            alone = r;
            waiting = true;
        }
        first = r;
        any = true;
    }
}

// Each of those first entries after the first of its folded name.
void folded_later(NameSort& folded, EntryChecks::Later& later) {
    folded.finish();
    NameSort::Record r, first{};
    bool any = false;
    while (folded.next(r)) {
        if (any && std::memcmp(r.data(), first.data(), FOLDED_KEY) == 0) {
            add_later(later, r, LATER_FOLDED, first);
        } else {
            first = r;
            any = true;
        }
    }
}

}  // namespace

EntryChecks::EntryChecks(ImageBytes& image, std::uint64_t start, SortLimits sort)
    : image_(image), start_(start), sort_(sort) {}

// Sorts the names of the whole chain from the start.
void EntryChecks::sort_names() {
    NameSort names(sort_), folded(sort_);
    dudozivo_read64_walk walk = walk_from(image_, start_);
    Entry e;
    while (dudozivo_read64_step(&walk, &e)) names.add(name_record(e));
    later_.emplace(sort_);
    exact_later(names, folded, *later_);
    folded_later(folded, *later_);
    lost_ = names.read_failed() || folded.read_failed();
    later_->finish();
    has_next_ = later_->next(next_);
}

bool EntryChecks::names_lost() const { return lost_ || (later_.has_value() && later_->read_failed()); }

void EntryChecks::firsts(const Entry& entry, std::uint64_t* exact, std::uint64_t* folded) {
    if (!later_.has_value()) sort_names();
    // The later records come in the walk's order; none is before this entry.
    while (has_next_ && get_offset(next_.data()) <= entry.offset) {
        if (get_offset(next_.data()) == entry.offset) {
            *(next_[6] == LATER_EXACT ? exact : folded) = get_offset(next_.data() + 7);
        }
        has_next_ = later_->next(next_);
    }
}

void EntryChecks::check(const Entry& entry, std::vector<Finding>& out) {
    const std::uint64_t at = entry.offset;
    const std::string name = shown_file_name(entry.name(), entry.ext());
    std::uint64_t exact = at, folded = at;
    firsts(entry, &exact, &folded);
    first_of_name_ = exact;
    if (exact != at) {
        add(out, at, kind_name(Kind::duplicate_name),
            "name \"" + name + "\" also at offset " + std::to_string(exact) + "; a lookup finds only that one");
    } else if (folded != at) {
        add(out, at, kind_name(Kind::duplicate_name_case),
            "name \"" + name + "\" differs only in letter case from the one at offset " + std::to_string(folded) +
                "; one file on a case-insensitive file system");
    }
    if (std::strlen(entry.name()) == DUDOZIVO_NAME_FIELD - 1) {
        add(out, at, kind_name(Kind::cut_name), "name \"" + name + "\" is 31 bytes long: probably cut from a longer one");
    }
    const std::size_t fill = dudozivo_fill_size(entry.size);
    const unsigned char* fill_bytes = fill > 0 ? image_.at(entry.data_offset() + entry.size, fill) : nullptr;
    for (std::size_t i = 0; i < fill; ++i) {
        if (fill_bytes[i] != 0) {
            add(out, at, kind_name(Kind::fill_not_zero), "fill after the data is not zero");
            break;
        }
    }
    // Every record is a multiple of four long, so either all entries are
    // aligned or none is: the first entry tells for all.
    const std::uint64_t data_at = at + DUDOZIVO_HEADER_SIZE;
    if (first_entry_ && data_at % 4 != 0) {
        add(out, at, kind_name(Kind::misaligned),
            "data at offset " + std::to_string(data_at) +
                ", not a multiple of 4 from the start of the file, nor is any entry's after it");
    }
    first_entry_ = false;
    if (is_nes_extension(entry.ext())) {
        unsigned char first[INES_HEADER_SIZE] = {};
        image_.copy(entry.data_offset(), first, entry.size < INES_HEADER_SIZE ? entry.size : INES_HEADER_SIZE);
        check_ines(entry, first, out);
    }
}

void check_ines(const Entry& entry, const unsigned char* first, std::vector<Finding>& out) {
    if (!is_nes_extension(entry.ext())) return;
    const std::uint64_t at = entry.offset;
    const std::uint64_t size = entry.size;
    const unsigned char* h = first;
    if (size < INES_HEADER_SIZE) {
        add(out, at, kind_name(Kind::ines_cut),
            "iNES entry of " + std::to_string(size) + " bytes, shorter than its 16-byte header; the checksums are zero");
        return;
    }
    const auto [prg, chr] = ines_areas(h);
    const std::uint64_t held = size - INES_HEADER_SIZE;
    if (held < prg + chr) {
        add(out, at, kind_name(Kind::ines_cut),
            "iNES header announces " + std::to_string(prg) + " bytes of PRG and " + std::to_string(chr) +
                " of CHR, the entry holds " + std::to_string(held) + " after the header; the checksums are zero");
    }
    if ((h[6] & 0x04) != 0) {
        add(out, at, kind_name(Kind::ines_trainer), "iNES trainer: the P checksum covers its 512 bytes and leaves out the last 512 of the PRG area");
    }
    if ((h[7] & 0x0C) == 0x08 && (h[9] & 0xFF) != 0) {
        add(out, at, kind_name(Kind::ines_nes2_size),
            "NES 2.0 size bits in byte 9 (PRG " + std::to_string(h[9] & 0x0F) + ", CHR " + std::to_string(h[9] >> 4) +
                ") that the checksums' 8-bit counts do not see");
    }
    if (held > prg + chr) {
        add(out, at, kind_name(Kind::ines_after_chr), std::to_string(held - prg - chr) + " bytes after the CHR area");
    }
}

void check_trailing(std::uint64_t offset, std::uint64_t count, std::vector<Finding>& out) {
    if (count == 0) return;
    add(out, offset, kind_name(Kind::trailing_bytes), std::to_string(count) + (count == 1 ? " byte" : " bytes") + " after the end record");
}

}  // namespace dudozivo
