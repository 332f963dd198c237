#include "pieces.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace dudozivo {
namespace {

// An entry's data cut into its areas: the bytes before the PRG area, the
// PRG area, the CHR area and the bytes after it (an entry that is no iNES
// image is all in the first).
constexpr int AREAS = 4;

// An entry's data cut into pieces of one run each, which two threads take
// in turn, each the next one left, into its own buffer: when one of them
// is held up the other takes the pieces it would have taken, so neither
// waits for the other longer than a piece. A window of at most WINDOW
// pieces at a time, so that the pieces' sums take a fixed room.
constexpr std::size_t WINDOW = 64;

struct Pieces {
    platform::File file;
    std::uint64_t data_at = 0;                    // where the data begins in the image
    std::uint64_t first = 0;                      // where the window's first piece begins in the data
    std::uint64_t end = 0;                        // where its last piece ends
    std::size_t size = 0;                         // bytes of a piece (the last may have fewer)
    std::uint64_t bounds[AREAS + 1] = {};         // area a is [bounds[a], bounds[a + 1])
    bool wanted[AREAS] = {};
    std::atomic<std::size_t> next{0};             // the next piece to take
    struct alignas(64) Sums {                     // one cache line per piece: the two threads
        std::uint32_t crc[AREAS];                 // write pieces side by side
        int error;                                // a failed read: its errno, EIO for a short one
    } sums[WINDOW];
};

struct Taker {
    Pieces* pieces;
    unsigned char* buffer;
};

void take_pieces(void* context) {
    Pieces& p = *static_cast<Taker*>(context)->pieces;
    unsigned char* buffer = static_cast<Taker*>(context)->buffer;
    for (;;) {
        const std::size_t k = p.next.fetch_add(1, std::memory_order_relaxed);
        const std::uint64_t at = p.first + k * std::uint64_t{p.size};
        if (k >= WINDOW || at >= p.end) return;
        Pieces::Sums& sums = p.sums[k];
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(p.size, p.end - at));
        const std::int64_t got = platform::read_at(p.file, p.data_at + at, buffer, n);
        sums.error = got == static_cast<std::int64_t>(n) ? 0 : got < 0 ? errno : EIO;
        for (int a = 0; a < AREAS; ++a) {
            sums.crc[a] = 0;
            const std::uint64_t begin = std::max(at, p.bounds[a]);
            const std::uint64_t stop = std::min(at + n, p.bounds[a + 1]);
            if (sums.error == 0 && p.wanted[a] && begin < stop) {
                sums.crc[a] = crc32_update(0, buffer + (begin - at), static_cast<std::size_t>(stop - begin));
            }
        }
    }
}

// The sums of an entry of two runs or more, its pieces read and summed by
// two threads at once where the system has a second one: the copy out of
// the file and the sums are both shared.
EntrySums sum_in_two(const Entry& entry, bool crc, const RomAreaStream& rom, ImageBytes& image) {
    const std::uint64_t n = entry.size;
    Pieces p;
    p.file = image.file();
    p.data_at = entry.data_offset();
    p.size = image.run_size();
    const std::uint64_t bounds[AREAS + 1] = {0, rom.active ? rom.prg_begin : n, rom.active ? rom.chr_begin : n,
                                             rom.active ? rom.chr_end : n, n};
    const bool wanted[AREAS] = {crc, rom.active, rom.active, crc && rom.active};
    std::copy(bounds, bounds + AREAS + 1, p.bounds);
    std::copy(wanted, wanted + AREAS, p.wanted);
    Taker mine{&p, image.run_buffer()}, beside{&p, image.second_buffer()};
    std::uint32_t area[AREAS] = {};
    for (std::uint64_t first = 0; first < n; first = p.end) {
        p.first = first;
        p.end = first + std::min<std::uint64_t>(n - first, std::uint64_t{WINDOW} * p.size);
        p.next.store(0, std::memory_order_relaxed);
        platform::run_two(take_pieces, &beside, take_pieces, &mine);
        for (std::size_t k = 0; k * std::uint64_t{p.size} < p.end - first; ++k) {
            const Pieces::Sums& sums = p.sums[k];
            // The first failed read in the image's order ends the run.
            if (sums.error != 0) image.end_on_fault(sums.error);
            const std::uint64_t at = first + k * std::uint64_t{p.size};
            const std::uint64_t to = std::min<std::uint64_t>(at + p.size, p.end);
            for (int a = 0; a < AREAS; ++a) {
                const std::uint64_t begin = std::max(at, bounds[a]);
                const std::uint64_t stop = std::min(to, bounds[a + 1]);
                if (wanted[a] && begin < stop) area[a] = crc32_combine(area[a], sums.crc[a], stop - begin);
            }
        }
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
