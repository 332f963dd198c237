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

// The CRC-32 of bytes that come in pieces: starting from 0, each call takes
// the CRC of what came before and gives that of it followed by the n bytes,
// so crc32_update(crc32_block(a, n), b, m) is the crc32_block of a then b.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* bytes, std::size_t n);

// The CRC-32 of a followed by b, from the CRC of each and b's length: the
// CRCs of pieces taken apart (the areas of a ROM) make the CRC of the whole
// without reading its bytes again.
std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);

// The table built by build_crc_table(): entry i is the CRC register after
// shifting the byte i through it.
const std::uint32_t* crc_table();

// The iNES layout the checksums read, which the lister's checks share: a
// 16-byte header, then byte 4 times 16 KiB of PRG ROM, then byte 5 times
// 8 KiB of CHR ROM; an image is taken as iNES by its extension alone.
constexpr std::size_t INES_HEADER_SIZE = 16;
constexpr std::uint64_t INES_PRG_UNIT = 16384;
constexpr std::uint64_t INES_CHR_UNIT = 8192;
struct InesAreas {
    std::uint64_t prg = 0;  // the lengths the header's counts announce
    std::uint64_t chr = 0;
};
InesAreas ines_areas(const unsigned char* header);  // its first 16 bytes
// A-Z as a-z, every other byte as it is: the letter case the .nes test
// passes over.
char fold_ascii_letter(char c);
// The extension field (at most 3 bytes, zero-ended) is "nes" in any letter
// case.
bool is_nes_extension(const char* ext);

// ext: the entry header's extension field (at most 3 bytes, zero-ended).
// bytes, n: the whole input.
RomChecksums rom_area_checksums(const char* ext, const unsigned char* bytes, std::size_t n);

// The same pair for an input taken in pieces, as it is written: the areas
// are known from the input's first 16 bytes and its length, so each piece
// goes through the CRC once, as it passes. start_rom_areas takes the first
// bytes of the input (all it has read so far; fewer than 16 only when the
// input is that short) and its whole length; take_rom_bytes then takes
// every piece in order, from the input's first byte on, the first bytes
// again included.
struct RomAreaStream {
    bool active = false;          // a whole iNES image: both areas are summed
    std::uint64_t at = 0;         // input bytes taken so far
    std::uint64_t prg_begin = 0;  // the PRG area is [prg_begin, chr_begin)
    std::uint64_t chr_begin = 0;  // the CHR area is [chr_begin, chr_end)
    std::uint64_t chr_end = 0;
    RomChecksums sums;
};
RomAreaStream start_rom_areas(const char* ext, const unsigned char* first, std::size_t first_n,
                              std::uint64_t length);
void take_rom_bytes(RomAreaStream& stream, const unsigned char* bytes, std::size_t n);

// The pair as both programs print it: "P:XXXXXXXX C:XXXXXXXX", eight
// upper-case hexadecimal digits each.
struct ChecksumColumn {
    char text[22];
};
ChecksumColumn checksum_column(RomChecksums sums);

}  // namespace dudozivo
