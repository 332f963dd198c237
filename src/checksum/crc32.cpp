// CRC-32 with the reflected polynomial 0xEDB88320 (x^32 + x^26 + x^23 + x^22
// + x^16 + x^12 + x^11 + x^10 + x^8 + x^7 + x^5 + x^4 + x^2 + x + 1 with the
// bit order reversed), initial register all ones and final XOR all ones.
//
// Entry i of the byte table is what the register becomes when the byte i is
// shifted out of its low end eight times: each step that shifts a 1 out
// XORs the polynomial back in. A whole byte then costs one lookup:
//     crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF].
//
// Eight bytes per step (slicing by 8). The register is linear over GF(2):
// the register after a block is the XOR of what each of its bytes would give
// alone, and the old register acts exactly like four more message bytes
// XORed onto the first four of the block. So with
//     tables[0] = the byte table,
//     tables[j][i] = (tables[j-1][i] >> 8) ^ tables[0][tables[j-1][i] & 0xFF]
// (the register after the byte i and then j zero bytes, from register 0),
// and w = the eight bytes read little-endian, XORed with the register,
//     crc = tables[7][byte 0 of w] ^ tables[6][byte 1 of w] ^ ... ^ tables[0][byte 7 of w]:
// byte k of the block still has 7 - k bytes to pass through after it.
//
// Two streams side by side (slice8x2): where the tables' loads, not the
// CPU's instructions, bound the speed, one chain of lookups waits for each
// register before the next step can start. So each round sums 512 bytes on
// from the register and the next 512 from register 0, in one loop, and
// joins them with the same linearity: the register after A then B is
//     shift(register after A) ^ (register of B alone, from 0),
// where shift multiplies by x^(8·512) mod P. That is linear in the register
// too, so it is four more lookups in tables of what each of its bytes
// becomes.
//
// The carry-less multiplication kernels (crc32_x86.cpp, crc32_arm.cpp) are
// chosen here once, when the tables are built, if the CPU has them.
#include <array>

#include "checksum.hpp"
#include "crc32_kernels.hpp"

namespace dudozivo {
namespace {

std::uint32_t tables[8][256];

// slice8x2's half round, and its shift: shift_tables[j][i] is i << 8j times
// x^(8·HALF_ROUND) mod P.
constexpr std::size_t HALF_ROUND = 512;
std::uint32_t shift_tables[4][256];

// Until build_crc_table() has run, crc32_block reads the (empty) byte table
// as it always did; afterwards the fastest supported kernel.
crc::Kernel active_kernel = crc::update_bytewise;

std::uint32_t load_le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t load_le64(const unsigned char* p) {
    // Compilers turn this into one load on little-endian machines.
    return static_cast<std::uint64_t>(p[0]) | static_cast<std::uint64_t>(p[1]) << 8 |
           static_cast<std::uint64_t>(p[2]) << 16 | static_cast<std::uint64_t>(p[3]) << 24 |
           static_cast<std::uint64_t>(p[4]) << 32 | static_cast<std::uint64_t>(p[5]) << 40 |
           static_cast<std::uint64_t>(p[6]) << 48 | static_cast<std::uint64_t>(p[7]) << 56;
}

// The register after the eight bytes at p: one step of slicing by 8.
std::uint32_t step8(std::uint32_t reg, const unsigned char* p) {
    const std::uint64_t w = load_le64(p) ^ reg;
    return tables[7][w & 0xFF] ^ tables[6][(w >> 8) & 0xFF] ^ tables[5][(w >> 16) & 0xFF] ^
           tables[4][(w >> 24) & 0xFF] ^ tables[3][(w >> 32) & 0xFF] ^ tables[2][(w >> 40) & 0xFF] ^
           tables[1][(w >> 48) & 0xFF] ^ tables[0][w >> 56];
}

// The register (not the CRC: no inversions) after n bytes.
std::uint32_t bytewise(std::uint32_t reg, const unsigned char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) reg = (reg >> 8) ^ tables[0][(reg ^ bytes[i]) & 0xFFu];
    return reg;
}

}  // namespace

namespace crc {

std::uint32_t update_bytewise(std::uint32_t crc, const unsigned char* bytes, std::size_t n) {
    return ~bytewise(~crc, bytes, n);
}

std::uint32_t update_slice8(std::uint32_t crc, const unsigned char* bytes, std::size_t n) {
    std::uint32_t reg = ~crc;
    for (; n >= 8; n -= 8, bytes += 8) reg = step8(reg, bytes);
    // Four bytes the same way with the first four tables, so that at most
    // three go one at a time.
    if (n >= 4) {
        const std::uint32_t w = load_le32(bytes) ^ reg;
        reg = tables[3][w & 0xFF] ^ tables[2][(w >> 8) & 0xFF] ^ tables[1][(w >> 16) & 0xFF] ^ tables[0][w >> 24];
        bytes += 4;
        n -= 4;
    }
    return ~bytewise(reg, bytes, n);
}

std::uint32_t update_slice8x2(std::uint32_t crc, const unsigned char* bytes, std::size_t n) {
    std::uint32_t reg = ~crc;
    for (; n >= 2 * HALF_ROUND; n -= 2 * HALF_ROUND, bytes += 2 * HALF_ROUND) {
        std::uint32_t second = 0;
        for (std::size_t i = 0; i < HALF_ROUND; i += 8) {
            reg = step8(reg, bytes + i);
            second = step8(second, bytes + HALF_ROUND + i);
        }
        reg = shift_tables[0][reg & 0xFF] ^ shift_tables[1][(reg >> 8) & 0xFF] ^
              shift_tables[2][(reg >> 16) & 0xFF] ^ shift_tables[3][reg >> 24] ^ second;
    }
    return update_slice8(~reg, bytes, n);
}

}  // namespace crc

namespace {

// a·b mod P, both in the register's reflected form (bit 31 is x^0).
std::uint32_t multiply_mod(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t bit = 0x80000000u; bit != 0; bit >>= 1) {
        if ((a & bit) != 0) product ^= b;
        b = (b & 1u) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return product;
}

}  // namespace

void build_crc_table() {
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        tables[0][i] = c;
    }
    for (int j = 1; j < 8; ++j) {
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t prev = tables[j - 1][i];
            tables[j][i] = (prev >> 8) ^ tables[0][prev & 0xFF];
        }
    }
    constexpr std::uint32_t half_round_shift = crc::x_pow_mod(8 * HALF_ROUND);
    for (int j = 0; j < 4; ++j) {
        for (std::uint32_t i = 0; i < 256; ++i) shift_tables[j][i] = multiply_mod(i << (8 * j), half_round_shift);
    }
    active_kernel = crc::update_slice8;
    for (const crc::KernelInfo& k : crc::arch_kernels()) {
        if (k.supported()) {
            active_kernel = k.run;
            break;
        }
    }
}

const std::uint32_t* crc_table() { return tables[0]; }

crc::Kernel crc::use_kernel(Kernel kernel) {
    const Kernel before = active_kernel;
    active_kernel = kernel;
    return before;
}

// Appending b to a multiplies a's register by x^(8·length_b) and adds b's
// register from zero; the initial and final inversions of the two cancel,
// so the same holds for the CRCs. x^(8n) is the product of the powers
// x^(8·2^k) of n's bits, computed once.
std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
    static const auto powers = [] {
        std::array<std::uint32_t, 64> p{};
        p[0] = crc::x_pow_mod(8);
        for (std::size_t k = 1; k < p.size(); ++k) p[k] = multiply_mod(p[k - 1], p[k - 1]);
        return p;
    }();
    for (std::size_t k = 0; length_b != 0; ++k, length_b >>= 1) {
        if ((length_b & 1u) != 0) crc_a = multiply_mod(crc_a, powers[k]);
    }
    return crc_a ^ crc_b;
}

// The kernels take and give the CRC itself, so both are one jump into the
// kernel, with no frame and nothing left to do after it.
std::uint32_t crc32_block(const unsigned char* bytes, std::size_t n) { return active_kernel(0, bytes, n); }

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* bytes, std::size_t n) {
    return active_kernel(crc, bytes, n);
}

}  // namespace dudozivo
