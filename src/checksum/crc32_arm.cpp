// CRC-32 on AArch64: carry-less multiplication (PMULL) folding, and
// the CRC32X instruction for CPUs that have CRC32 but no PMULL.
//
// The folding is the one of crc32_x86.cpp, whose top comment derives it: a
// 16-byte block read little-endian is a 128-bit value with bit j the
// coefficient of x^(127-j); X = H·x^64 + L with H its low and L its high
// 64 bits; appending D bits gives H·(x^(D+64) mod P) + L·(x^D mod P); and
// since PMULL, like PCLMULQDQ, multiplies bit vectors as integers, the
// reflected product of H and a 32-bit remainder c comes out as H·c·x^33, so
// the factors are x^(D+31) mod P for H and x^(D-33) mod P for L. Eight
// values 128 bytes apart (D = 1024) fold in the main loop, then into one
// with D = 128; the byte table finishes the 16 bytes left and the tail.
//
// CRC32X is the CRC-32 step of this very polynomial, in the same reflected
// order, for eight bytes at once: crc = crc32x(crc, next 8 bytes read
// little-endian).
#include <arm_acle.h>
#include <arm_neon.h>
#include "crc32_arm_cpu.hpp"
#include "crc32_kernels.hpp"

namespace dudozivo::crc {
namespace {

// The two compilers spell the target features differently, and clang
// declares the CRC32 intrinsics only when the whole file is built for them.
#if defined(__clang__)
#define PMULL_TARGET gnu::target("aes")
#define CRC_TARGET gnu::target("crc")
#define CRC32_STEP8 __builtin_arm_crc32d
#define CRC32_STEP1 __builtin_arm_crc32b
#else
#define PMULL_TARGET gnu::target("+crypto")
#define CRC_TARGET gnu::target("+crc")
#define CRC32_STEP8 __crc32d
#define CRC32_STEP1 __crc32b
#endif

// Below this length the table is as quick as setting up the eight lanes.
constexpr std::size_t MIN_FOLD_LENGTH = 256;

constexpr std::uint64_t K1024_HI = x_pow_mod(1024 + 31);
constexpr std::uint64_t K1024_LO = x_pow_mod(1024 - 33);
constexpr std::uint64_t K128_HI = x_pow_mod(128 + 31);
constexpr std::uint64_t K128_LO = x_pow_mod(128 - 33);

// The factor for H in lane 0, for L in lane 1.
[[PMULL_TARGET]] inline poly64x2_t fold_factors(std::uint64_t hi, std::uint64_t lo) {
    const std::uint64_t k[2] = {hi, lo};
    return vreinterpretq_p64_u64(vld1q_u64(k));
}

// X·x^D for the D of the factors k, reduced to 128 bits.
[[PMULL_TARGET]] inline uint8x16_t fold(uint8x16_t x, poly64x2_t k) {
    const poly64x2_t xp = vreinterpretq_p64_u8(x);
    const poly128_t h = vmull_p64(vgetq_lane_p64(xp, 0), vgetq_lane_p64(k, 0));
    const poly128_t l = vmull_high_p64(xp, k);
    return veorq_u8(vreinterpretq_u8_p128(h), vreinterpretq_u8_p128(l));
}

[[PMULL_TARGET]] std::uint32_t update_pmull(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    if (n < MIN_FOLD_LENGTH) return update_slice8(crc, p, n);
    const std::uint32_t reg = ~crc;

    uint8x16_t x[8];
    for (int i = 0; i < 8; ++i) x[i] = vld1q_u8(p + 16 * i);
    x[0] = veorq_u8(x[0], vreinterpretq_u8_u32(vsetq_lane_u32(reg, vdupq_n_u32(0), 0)));
    p += 128;
    n -= 128;

    const poly64x2_t k1024 = fold_factors(K1024_HI, K1024_LO);
    for (; n >= 128; p += 128, n -= 128) {
        for (int i = 0; i < 8; ++i) x[i] = veorq_u8(fold(x[i], k1024), vld1q_u8(p + 16 * i));
    }

    const poly64x2_t k128 = fold_factors(K128_HI, K128_LO);
    uint8x16_t acc = x[0];
    for (int i = 1; i < 8; ++i) acc = veorq_u8(fold(acc, k128), x[i]);
    for (; n >= 16; p += 16, n -= 16) acc = veorq_u8(fold(acc, k128), vld1q_u8(p));

    // The folded 16 bytes from register 0 (the CRC all ones), then the tail.
    unsigned char folded[16];
    vst1q_u8(folded, acc);
    return update_slice8(update_slice8(0xFFFFFFFFu, folded, 16), p, n);
}

[[CRC_TARGET]] std::uint32_t update_crc32x(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    std::uint32_t reg = ~crc;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w = 0;
        for (int i = 7; i >= 0; --i) w = w << 8 | p[i];  // one load on little-endian AArch64
        reg = CRC32_STEP8(reg, w);
    }
    for (; n > 0; ++p, --n) reg = CRC32_STEP1(reg, *p);
    return ~reg;
}

#undef PMULL_TARGET
#undef CRC_TARGET
#undef CRC32_STEP8
#undef CRC32_STEP1

constexpr KernelInfo KERNELS[] = {
    {"pmull", update_pmull, arm_has_pmull},
    {"crc32x", update_crc32x, arm_has_crc32},
};

}  // namespace

std::span<const KernelInfo> arch_kernels() { return KERNELS; }

}  // namespace dudozivo::crc
