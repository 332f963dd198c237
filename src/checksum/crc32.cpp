// CRC-32 with the reflected polynomial 0xEDB88320 (x^32 + x^26 + x^23 + x^22
// + x^16 + x^12 + x^11 + x^10 + x^8 + x^7 + x^5 + x^4 + x^2 + x + 1 with the
// bit order reversed), initial register all ones and final XOR all ones.
//
// Entry i of the table is what the register becomes when the byte i is
// shifted out of its low end eight times: each step that shifts a 1 out
// XORs the polynomial back in. A whole byte then costs one lookup:
//     crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF].
#include "checksum.hpp"

namespace dudozivo {
namespace {

std::uint32_t table[256];

}  // namespace

void build_crc_table() {
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        table[i] = c;
    }
}

const std::uint32_t* crc_table() { return table; }

std::uint32_t crc32_block(const unsigned char* bytes, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c = (c >> 8) ^ table[(c ^ bytes[i]) & 0xFFu];
    }
    return c ^ 0xFFFFFFFFu;
}

}  // namespace dudozivo
