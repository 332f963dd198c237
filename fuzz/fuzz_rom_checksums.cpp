// rom_area_checksums and crc32_block on arbitrary extensions and bytes.
//
// Input: 3 bytes that become the extension field (up to the first zero byte,
// then zeros, as in an entry header), then the input's bytes. Both are handed
// over in heap blocks of exactly their size (4 for the field), so any read
// outside them is caught.
//
// The result must agree with a plain model of the rule, written here without
// tables: (0, 0) unless the extension is "nes" in any letter case, the input
// holds its 16-byte header and both areas that bytes 4 (16 KiB units) and 5
// (8 KiB units) announce; otherwise the CRC-32 of the two areas, computed bit
// by bit from the polynomial. crc32_block must agree with the same model on a
// block of the input that starts at any alignment.
#include <cstdint>
#include <cstring>
#include <memory>

#include "checksum/checksum.hpp"
#include "fuzz_check.hpp"

namespace {

std::uint32_t model_crc32(const unsigned char* bytes, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

// 'N' | 0x20 and 'n' | 0x20 are the only bytes that give 'n'; so for e, s.
bool model_is_nes(const char* ext) {
    return (ext[0] | 0x20) == 'n' && (ext[1] | 0x20) == 'e' && (ext[2] | 0x20) == 's' && ext[3] == '\0';
}

dudozivo::RomChecksums model(const char* ext, const unsigned char* bytes, std::size_t n) {
    if (!model_is_nes(ext) || n < 16) return {};
    const std::size_t prg = std::size_t{bytes[4]} * 16384;
    const std::size_t chr = std::size_t{bytes[5]} * 8192;
    if (n < 16 + prg + chr) return {};
    return {model_crc32(bytes + 16, prg), model_crc32(bytes + 16 + prg, chr)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dudozivo::build_crc_table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t ext_len = size < 3 ? size : 3;
    const auto ext = std::make_unique<char[]>(4);  // zero-filled
    for (std::size_t i = 0; i < ext_len && data[i] != 0; ++i) ext[i] = static_cast<char>(data[i]);

    const std::size_t n = size - ext_len;
    const auto bytes = std::make_unique<unsigned char[]>(n);
    if (n > 0) std::memcpy(bytes.get(), data + ext_len, n);

    const dudozivo::RomChecksums want = model(ext.get(), bytes.get(), n);
    const dudozivo::RomChecksums got = dudozivo::rom_area_checksums(ext.get(), bytes.get(), n);
    FUZZ_CHECK(got.prg == want.prg);
    FUZZ_CHECK(got.chr == want.chr);

    // A block of up to 4 KiB at an offset of 0 to 15 bytes: enough for the
    // head, body and tail of any wide kernel, at every alignment.
    const std::size_t skip = n > 0 ? bytes[0] % 16 % n : 0;
    const std::size_t len = n - skip < 4096 ? n - skip : 4096;
    FUZZ_CHECK(dudozivo::crc32_block(bytes.get() + skip, len) == model_crc32(bytes.get() + skip, len));
    return 0;
}
