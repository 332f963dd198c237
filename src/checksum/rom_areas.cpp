// PRG and CHR areas of an iNES image: a 16-byte header, then byte 4 times
// 16 KiB of PRG ROM, then byte 5 times 8 KiB of CHR ROM. The signature and
// the flags (trainer bit included) are not looked at: the areas are taken
// from where the two counts put them.
#include <cstdio>

#include "checksum.hpp"

namespace dudozivo {
namespace {

constexpr std::size_t INES_HEADER_SIZE = 16;
constexpr std::size_t PRG_UNIT = 16384;
constexpr std::size_t CHR_UNIT = 8192;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_nes_extension(const char* ext) {
    return ascii_lower(ext[0]) == 'n' && ascii_lower(ext[1]) == 'e' && ascii_lower(ext[2]) == 's' &&
           ext[3] == '\0';
}

}  // namespace

RomChecksums rom_area_checksums(const char* ext, const unsigned char* bytes, std::size_t n) {
    RomChecksums sums;
    if (!is_nes_extension(ext) || n < INES_HEADER_SIZE) return sums;
    const std::size_t prg_len = bytes[4] * PRG_UNIT;
    const std::size_t chr_len = bytes[5] * CHR_UNIT;
    // Both areas or neither: a cut-off image gets no checksums at all.
    if (n - INES_HEADER_SIZE < prg_len + chr_len) return sums;
    sums.prg = crc32_block(bytes + INES_HEADER_SIZE, prg_len);
    sums.chr = crc32_block(bytes + INES_HEADER_SIZE + prg_len, chr_len);
    return sums;
}

ChecksumColumn checksum_column(RomChecksums sums) {
    ChecksumColumn column;
    std::snprintf(column.text, sizeof column.text, "P:%08X C:%08X", static_cast<unsigned>(sums.prg),
                  static_cast<unsigned>(sums.chr));
    return column;
}

}  // namespace dudozivo
