// CRC-32 by carry-less multiplication (PCLMULQDQ) on x86-64.
//
// Read as a polynomial over GF(2) with the first bit of the stream (bit 0
// of byte 0) as its highest power, a message M leaves the register
// M(x)·x^32 mod P (the starting register acts as four more message bytes
// XORed onto the first four, see crc32.cpp). Sixteen bytes loaded
// little-endian into a vector hold bit j as the coefficient of x^(127-j):
// the register's reflected order widened to 128 bits. Its low half H holds
// x^127..x^64 and its high half L x^63..x^0, so X = H·x^64 + L.
//
// Folding. The kernel keeps X ≡ (message so far) mod P. Appending D more
// bits B gives X·x^D + B ≡ H·(x^(D+64) mod P) + L·(x^D mod P) + B, and each
// product of a 64-bit half and a 32-bit remainder fits in 128 bits again.
//
// PCLMULQDQ multiplies bit vectors as integers: a reflected 64-bit H (bit i
// = coefficient of x^(63-i)) times a remainder c in reflected 32-bit form
// (bit i = coefficient of x^(31-i)) gives bit k = coefficient of x^(94-k),
// which read as a reflected 128-bit value is H·c·x^33. So the factor for a
// shift by x^e is c = x^(e-33) mod P: x^(D+31) for H, x^(D-33) for L.
//
// The main loop keeps eight such values, 128 bytes apart (D = 1024), so that
// the multiplier's latency is hidden; they are then folded into one with
// D = 128, and so are any further whole 16-byte blocks. What is left is X
// with the register wanted being X·x^32 mod P: exactly what the byte table
// gives when it is fed X's 16 bytes from register 0. The last n mod 16 bytes
// follow through the table too.
#include <cpuid.h>
#include <immintrin.h>

#include "crc32_kernels.hpp"

namespace dudozivo::crc {
namespace {

// Below this length the table is as quick as setting up the eight lanes.
constexpr std::size_t MIN_FOLD_LENGTH = 256;

constexpr long long K1024_HI = x_pow_mod(1024 + 31);
constexpr long long K1024_LO = x_pow_mod(1024 - 33);
constexpr long long K128_HI = x_pow_mod(128 + 31);
constexpr long long K128_LO = x_pow_mod(128 - 33);

// The constants for a fold: the factor for H in the low half, for L in the high.
[[gnu::target("pclmul")]] inline __m128i fold_factors(long long hi, long long lo) {
    return _mm_set_epi64x(lo, hi);
}

// X·x^D for the D of the factors k, reduced to 128 bits.
[[gnu::target("pclmul")]] inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

[[gnu::target("pclmul")]] inline __m128i load16(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

[[gnu::target("pclmul")]] std::uint32_t update_pclmul(std::uint32_t reg, const unsigned char* p,
                                                      std::size_t n) {
    if (n < MIN_FOLD_LENGTH) return update_slice8(reg, p, n);

    __m128i x[8];
    for (int i = 0; i < 8; ++i) x[i] = load16(p + 16 * i);
    x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(static_cast<int>(reg)));
    p += 128;
    n -= 128;

    const __m128i k1024 = fold_factors(K1024_HI, K1024_LO);
    for (; n >= 128; p += 128, n -= 128) {
        for (int i = 0; i < 8; ++i) x[i] = _mm_xor_si128(fold(x[i], k1024), load16(p + 16 * i));
    }

    const __m128i k128 = fold_factors(K128_HI, K128_LO);
    __m128i acc = x[0];
    for (int i = 1; i < 8; ++i) acc = _mm_xor_si128(fold(acc, k128), x[i]);
    for (; n >= 16; p += 16, n -= 16) acc = _mm_xor_si128(fold(acc, k128), load16(p));

    alignas(16) unsigned char folded[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), acc);
    return update_slice8(update_slice8(0, folded, 16), p, n);
}

// The same with 256-bit vectors (VPCLMULQDQ and AVX2), for CPUs whose
// multiplier does two 64-bit products per instruction: each vector holds two
// 128-bit values, eight vectors take 256 bytes per step (D = 2048), and they
// are folded into one vector with D = 256, whose two halves then fold as
// above.
constexpr std::size_t MIN_WIDE_FOLD_LENGTH = 512;

constexpr long long K2048_HI = x_pow_mod(2048 + 31);
constexpr long long K2048_LO = x_pow_mod(2048 - 33);
constexpr long long K256_HI = x_pow_mod(256 + 31);
constexpr long long K256_LO = x_pow_mod(256 - 33);

#define WIDE_TARGET gnu::target("pclmul,avx2,vpclmulqdq")

[[WIDE_TARGET]] inline __m256i wide_fold_factors(long long hi, long long lo) {
    return _mm256_set_epi64x(lo, hi, lo, hi);
}

[[WIDE_TARGET]] inline __m256i wide_fold(__m256i x, __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11));
}

[[WIDE_TARGET]] inline __m256i load32(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[WIDE_TARGET]] std::uint32_t update_vpclmul(std::uint32_t reg, const unsigned char* p, std::size_t n) {
    if (n < MIN_WIDE_FOLD_LENGTH) return update_pclmul(reg, p, n);

    __m256i y[8];
    for (int i = 0; i < 8; ++i) y[i] = load32(p + 32 * i);
    y[0] = _mm256_xor_si256(y[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(reg))));
    p += 256;
    n -= 256;

    const __m256i k2048 = wide_fold_factors(K2048_HI, K2048_LO);
    for (; n >= 256; p += 256, n -= 256) {
        for (int i = 0; i < 8; ++i) y[i] = _mm256_xor_si256(wide_fold(y[i], k2048), load32(p + 32 * i));
    }

    const __m256i k256 = wide_fold_factors(K256_HI, K256_LO);
    __m256i wide = y[0];
    for (int i = 1; i < 8; ++i) wide = _mm256_xor_si256(wide_fold(wide, k256), y[i]);

    const __m128i k128 = fold_factors(K128_HI, K128_LO);
    __m128i acc = _mm_xor_si128(fold(_mm256_castsi256_si128(wide), k128), _mm256_extracti128_si256(wide, 1));
    for (; n >= 16; p += 16, n -= 16) acc = _mm_xor_si128(fold(acc, k128), load16(p));

    alignas(16) unsigned char folded[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), acc);
    return update_slice8(update_slice8(0, folded, 16), p, n);
}

#undef WIDE_TARGET

bool has_pclmul() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_PCLMUL) != 0;
}

// VPCLMULQDQ and AVX2 on the CPU, and the 256-bit registers saved by the
// operating system (XCR0 bits 1 and 2).
bool has_vpclmul() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    if ((c & bit_PCLMUL) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 0x6u) != 0x6u) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & bit_AVX2) != 0 && (c & bit_VPCLMULQDQ) != 0;
}

constexpr KernelInfo KERNELS[] = {
    {"vpclmul", update_vpclmul, has_vpclmul},
    {"pclmul", update_pclmul, has_pclmul},
};

}  // namespace

std::span<const KernelInfo> arch_kernels() { return KERNELS; }

}  // namespace dudozivo::crc
