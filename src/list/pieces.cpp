#include "pieces.hpp"

#include <algorithm>

namespace dudozivo {

PagesBehind::PagesBehind(const platform::ImageMapping& mapping, std::uint64_t floor)
    : mapping_(mapping), floor_(floor), from_(floor) {}

void PagesBehind::reach(std::uint64_t at) {
    const std::uint64_t to = at / FAULT_SPAN * FAULT_SPAN;
    if (to <= from_) return;
    const std::uint64_t again = std::max(floor_, from_ >= FAULT_SPAN ? from_ - FAULT_SPAN : 0);
    platform::release_image_pages(mapping_, again, to - again);
    from_ = to;
}

void PagesBehind::finish(std::uint64_t end) {
    const std::uint64_t again = std::max(floor_, from_ >= FAULT_SPAN ? from_ - FAULT_SPAN : 0);
    const std::uint64_t to = std::min(end + FAULT_SPAN, mapping_.length);
    if (to > again) platform::release_image_pages(mapping_, again, to - again);
    from_ = std::max(from_, to);
}

EntrySums sum_entry(const dudozivo_entry& entry, bool crc, const platform::ImageMapping& mapping) {
    EntrySums sums;
    const std::size_t n = entry.size;
    RomAreaStream rom = start_rom_areas(entry.ext, entry.data, std::min<std::size_t>(n, 16), n);
    if (!crc && !rom.active) return sums;  // nothing to read: the listing needs the header alone
    // With the areas summed, the CRC of the whole entry is theirs combined
    // with those of the header and of the bytes after the CHR area: every
    // byte is read once, by one of the four.
    const std::uint64_t after_chr = rom.active ? rom.chr_end : n;
    std::uint32_t tail = 0;
    PagesBehind behind(mapping, entry.offset);
    for (std::size_t done = 0; done < n;) {
        const std::size_t piece = std::min(n - done, PIECE_SIZE);
        platform::read_image_pages_soon(mapping, entry.offset + DUDOZIVO_HEADER_SIZE + done, piece);
        if (rom.active) {
            take_rom_bytes(rom, entry.data + done, piece);
            if (crc && done + piece > after_chr) {
                const std::size_t from = std::max<std::size_t>(done, static_cast<std::size_t>(after_chr));
                tail = crc32_update(tail, entry.data + from, done + piece - from);
            }
        } else {
            sums.crc = crc32_update(sums.crc, entry.data + done, piece);
        }
        done += piece;
        behind.reach(entry.offset + DUDOZIVO_HEADER_SIZE + done);
    }
    if (rom.active && crc) {
        std::uint32_t whole = crc32_block(entry.data, static_cast<std::size_t>(rom.prg_begin));
        whole = crc32_combine(whole, rom.sums.prg, rom.chr_begin - rom.prg_begin);
        whole = crc32_combine(whole, rom.sums.chr, rom.chr_end - rom.chr_begin);
        sums.crc = crc32_combine(whole, tail, n - after_chr);
    }
    sums.rom = rom.sums;
    return sums;
}

}  // namespace dudozivo
