#include "pieces.hpp"

#include <algorithm>

namespace dudozivo {

EntrySums sum_entry(const Entry& entry, bool crc, ImageBytes& image) {
    EntrySums sums;
    const std::uint64_t n = entry.size;
    const std::uint64_t data_at = entry.data_offset();
    unsigned char first[INES_HEADER_SIZE] = {};
    const std::size_t first_n = static_cast<std::size_t>(std::min<std::uint64_t>(n, INES_HEADER_SIZE));
    image.copy(data_at, first, first_n);
    RomAreaStream rom = start_rom_areas(entry.ext(), first, first_n, n);
    if (!crc && !rom.active) return sums;  // nothing to read: the listing needs the header alone
    // With the areas summed, the CRC of the whole entry is theirs combined
    // with those of the bytes before the PRG area and after the CHR area:
    // every byte is read once, by one of the four, while it is in the run.
    const std::uint64_t before_prg = rom.active ? rom.prg_begin : 0;
    const std::uint64_t after_chr = rom.active ? rom.chr_end : n;
    std::uint32_t head = 0, tail = 0;
    for (std::uint64_t done = 0; done < n;) {
        std::size_t got = 0;
        const unsigned char* bytes = image.run(data_at + done, n - done, &got);
        if (rom.active) {
            take_rom_bytes(rom, bytes, got);
            if (crc && done < before_prg) {
                head = crc32_update(head, bytes, static_cast<std::size_t>(std::min<std::uint64_t>(got, before_prg - done)));
            }
            if (crc && done + got > after_chr) {
                const std::uint64_t from = std::max(done, after_chr);
                tail = crc32_update(tail, bytes + (from - done), static_cast<std::size_t>(done + got - from));
            }
        } else {
            sums.crc = crc32_update(sums.crc, bytes, got);
        }
        done += got;
    }
    if (rom.active && crc) {
        std::uint32_t whole = crc32_combine(head, rom.sums.prg, rom.chr_begin - rom.prg_begin);
        whole = crc32_combine(whole, rom.sums.chr, rom.chr_end - rom.chr_begin);
        sums.crc = crc32_combine(whole, tail, n - after_chr);
    }
    sums.rom = rom.sums;
    return sums;
}

}  // namespace dudozivo
