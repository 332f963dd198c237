// PRG and CHR areas of an iNES image: a 16-byte header, then byte 4 times
// 16 KiB of PRG ROM, then byte 5 times 8 KiB of CHR ROM. The signature and
// the flags (trainer bit included) are not looked at: the areas are taken
// from where the two counts put them.
#include <cstdio>

#include "checksum.hpp"

namespace dudozivo {

InesAreas ines_areas(const unsigned char* header) {
    return InesAreas{header[4] * INES_PRG_UNIT, header[5] * INES_CHR_UNIT};
}

char fold_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_nes_extension(const char* ext) {
    return fold_ascii_letter(ext[0]) == 'n' && fold_ascii_letter(ext[1]) == 'e' && fold_ascii_letter(ext[2]) == 's' &&
           ext[3] == '\0';
}

RomChecksums rom_area_checksums(const char* ext, const unsigned char* bytes, std::size_t n) {
    RomAreaStream stream = start_rom_areas(ext, bytes, n, n);
    take_rom_bytes(stream, bytes, n);
    return stream.sums;
}

RomAreaStream start_rom_areas(const char* ext, const unsigned char* first, std::size_t first_n,
                              std::uint64_t length) {
    RomAreaStream stream;
    if (!is_nes_extension(ext) || length < INES_HEADER_SIZE || first_n < INES_HEADER_SIZE) return stream;
    const auto [prg_len, chr_len] = ines_areas(first);
    // Both areas or neither: a cut-off image gets no checksums at all.
    if (length - INES_HEADER_SIZE < prg_len + chr_len) return stream;
    stream.active = true;
    stream.prg_begin = INES_HEADER_SIZE;
    stream.chr_begin = INES_HEADER_SIZE + prg_len;
    stream.chr_end = INES_HEADER_SIZE + prg_len + chr_len;
    return stream;
}

namespace {

// The CRC of the piece's bytes that fall in [begin, end) of the input; the
// piece holds the input's bytes [at, at + n).
std::uint32_t update_in_area(std::uint32_t crc, std::uint64_t begin, std::uint64_t end, std::uint64_t at,
                             const unsigned char* bytes, std::size_t n) {
    const std::uint64_t from = begin > at ? begin : at;
    const std::uint64_t to = end < at + n ? end : at + n;
    if (from >= to) return crc;
    return crc32_update(crc, bytes + (from - at), static_cast<std::size_t>(to - from));
}

}  // namespace

void take_rom_bytes(RomAreaStream& stream, const unsigned char* bytes, std::size_t n) {
    if (stream.active) {
        stream.sums.prg = update_in_area(stream.sums.prg, stream.prg_begin, stream.chr_begin, stream.at, bytes, n);
        stream.sums.chr = update_in_area(stream.sums.chr, stream.chr_begin, stream.chr_end, stream.at, bytes, n);
    }
    stream.at += n;
}

ChecksumColumn checksum_column(RomChecksums sums) {
    ChecksumColumn column;
    std::snprintf(column.text, sizeof column.text, "P:%08X C:%08X", static_cast<unsigned>(sums.prg),
                  static_cast<unsigned>(sums.chr));
    return column;
}

}  // namespace dudozivo
