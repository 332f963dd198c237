#include "pieces.hpp"

#include <algorithm>
#include <cerrno>

namespace dudozivo {
namespace {

// An entry's data cut into its areas: the bytes before the PRG area, the
// PRG area, the CHR area and the bytes after it (an entry that is no iNES
// image is all in the first).
constexpr int AREAS = 4;

// One part of an entry's data, [from, to), read into its own buffer and
// summed area by area: the CRCs of the part's bytes in each area wanted.
struct Part {
    platform::File file;
    std::uint64_t data_at = 0;
    std::uint64_t from = 0, to = 0;
    const std::uint64_t* bounds = nullptr;  // area a is [bounds[a], bounds[a + 1])
    const bool* wanted = nullptr;
    unsigned char* buffer = nullptr;
    std::size_t size = 0;
    std::uint32_t crc[AREAS] = {};
    int error = 0;  // a read that failed: its errno, EIO for a short one
};

void sum_part(void* context) {
    Part& p = *static_cast<Part*>(context);
    for (std::uint64_t at = p.from; at < p.to;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(p.size, p.to - at));
        const std::int64_t got = platform::read_at(p.file, p.data_at + at, p.buffer, n);
        if (got != static_cast<std::int64_t>(n)) {
            p.error = got < 0 ? errno : EIO;
            return;
        }
        for (int a = 0; a < AREAS; ++a) {
            const std::uint64_t begin = std::max(at, p.bounds[a]);
            const std::uint64_t end = std::min(at + n, p.bounds[a + 1]);
            if (p.wanted[a] && begin < end) {
                p.crc[a] = crc32_update(p.crc[a], p.buffer + (begin - at), static_cast<std::size_t>(end - begin));
            }
        }
        at += n;
    }
}

// The sums of an entry of two runs or more: its data in two parts, summed
// at once where the system has a second thread. Each part reads once what
// it sums, so the copy out of the file and the sums are both split.
EntrySums sum_in_two(const Entry& entry, bool crc, const RomAreaStream& rom, ImageBytes& image) {
    const std::uint64_t n = entry.size;
    const std::uint64_t data_at = entry.data_offset();
    const std::uint64_t bounds[AREAS + 1] = {0, rom.active ? rom.prg_begin : n, rom.active ? rom.chr_begin : n,
                                             rom.active ? rom.chr_end : n, n};
    const bool wanted[AREAS] = {crc, rom.active, rom.active, crc && rom.active};
    // The second part begins on a page of the file, where one lies past the
    // data's first byte.
    std::uint64_t split = n / 2;
    const std::uint64_t page_at = (data_at + split) & ~std::uint64_t{4095};
    if (page_at > data_at) split = page_at - data_at;
    Part first{image.file(), data_at, 0, split, bounds, wanted, image.run_buffer(), image.run_size()};
    Part second{image.file(), data_at, split, n, bounds, wanted, image.second_buffer(), image.run_size()};
    platform::run_two(sum_part, &second, sum_part, &first);
    // The first failed read in the image's order ends the run.
    if (first.error != 0) image.end_on_fault(first.error);
    if (second.error != 0) image.end_on_fault(second.error);
    std::uint32_t area[AREAS];
    for (int a = 0; a < AREAS; ++a) {
        const std::uint64_t in_second = bounds[a + 1] > split ? bounds[a + 1] - std::max(split, bounds[a]) : 0;
        area[a] = crc32_combine(first.crc[a], second.crc[a], in_second);
    }
    EntrySums sums;
    if (rom.active) {
        sums.rom.prg = area[1];
        sums.rom.chr = area[2];
        if (crc) {
            std::uint32_t whole = crc32_combine(area[0], area[1], bounds[2] - bounds[1]);
            whole = crc32_combine(whole, area[2], bounds[3] - bounds[2]);
            sums.crc = crc32_combine(whole, area[3], bounds[4] - bounds[3]);
        }
    } else {
        sums.crc = area[0];
    }
    return sums;
}

}  // namespace

EntrySums sum_entry(const Entry& entry, bool crc, ImageBytes& image) {
    EntrySums sums;
    const std::uint64_t n = entry.size;
    const std::uint64_t data_at = entry.data_offset();
    unsigned char first[INES_HEADER_SIZE] = {};
    const std::size_t first_n = static_cast<std::size_t>(std::min<std::uint64_t>(n, INES_HEADER_SIZE));
    image.copy(data_at, first, first_n);
    RomAreaStream rom = start_rom_areas(entry.ext(), first, first_n, n);
    if (!crc && !rom.active) return sums;  // nothing to read: the listing needs the header alone
    if (n >= 2 * std::uint64_t{image.run_size()}) return sum_in_two(entry, crc, rom, image);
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
