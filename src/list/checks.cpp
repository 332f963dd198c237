#include "checks.hpp"

#include <cstring>

#include "extract.hpp"

namespace dudozivo {
namespace {

constexpr std::size_t INES_HEADER = 16;
constexpr std::uint64_t PRG_UNIT = 16384;
constexpr std::uint64_t CHR_UNIT = 8192;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// "name.ext" (or "name"), as the console lines spell names.
std::string shown_name(const dudozivo_entry& entry) {
    char name[ESCAPED_SIZE], ext[ESCAPED_SIZE];
    escape_field(entry.name, name);
    escape_field(entry.ext, ext);
    std::string shown = name;
    if (ext[0] != '\0') shown.append(".").append(ext);
    return shown;
}

bool is_nes(const char* ext) {
    return ascii_lower(ext[0]) == 'n' && ascii_lower(ext[1]) == 'e' && ascii_lower(ext[2]) == 's' && ext[3] == '\0';
}

void add(std::vector<Finding>& out, std::uint64_t offset, const char* kind, std::string text) {
    out.push_back(Finding{offset, kind, std::move(text)});
}

}  // namespace

void EntryChecks::check(const dudozivo_entry& entry, std::vector<Finding>& out) {
    const std::uint64_t at = entry.offset;
    const std::string name = shown_name(entry);
    std::string key(entry.name);
    key.append(1, '\0').append(entry.ext);
    const auto [first, is_new] = exact_.emplace(key, at);
    if (!is_new) {
        add(out, at, "duplicate-name",
            "name \"" + name + "\" also at offset " + std::to_string(first->second) + "; a lookup finds only that one");
    }
    const auto [first_folded, is_new_folded] = folded_.emplace(folded(key), at);
    if (is_new && !is_new_folded) {
        add(out, at, "duplicate-name-case",
            "name \"" + name + "\" differs only in letter case from the one at offset " +
                std::to_string(first_folded->second) + "; one file on a case-insensitive file system");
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
