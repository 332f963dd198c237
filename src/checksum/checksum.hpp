// CRC-32 and the PRG/CHR area checksums of iNES ROM images.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dudozivo {

// Checksum pair printed beside a packed input: CRC-32 of the PRG ROM area
// and of the CHR ROM area, or (0, 0) for anything that is not a whole iNES
// image named with the extension "nes".
struct RomChecksums {
    std::uint32_t prg = 0;
    std::uint32_t chr = 0;
};

// Fills the process-wide CRC table. Call once at start-up, before any other
// function of this header; the table is only read afterwards.
void build_crc_table();

// CRC-32/ISO-HDLC (the CRC of zip and PNG) of n bytes; n == 0 gives 0.
std::uint32_t crc32_block(const unsigned char* bytes, std::size_t n);

// The table built by build_crc_table(): entry i is the CRC register after
// shifting the byte i through it.
const std::uint32_t* crc_table();

// ext: the entry header's extension field (at most 3 bytes, zero-ended).
// bytes, n: the whole input.
RomChecksums rom_area_checksums(const char* ext, const unsigned char* bytes, std::size_t n);

// The pair as both programs print it: "P:XXXXXXXX C:XXXXXXXX", eight
// upper-case hexadecimal digits each.
struct ChecksumColumn {
    char text[22];
};
ChecksumColumn checksum_column(RomChecksums sums);

}  // namespace dudozivo
