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
// D = 128, and so are any further whole 16-byte blocks. The last n mod 16
// bytes shift X by as many bytes (finish, below). What is left is X with
// the register wanted being X·x^32 mod P (what the byte table would give for
// X's 16 bytes from register 0), which two more folds and Barrett's
// reduction give without leaving the registers. Messages shorter than 16
// bytes go through the table (but for the avx512 kernel's masked load,
// below); from 16 bytes on the folding needs no set-up, so short ones fold
// too.
#include <cpuid.h>
#include <immintrin.h>

#include "crc32_kernels.hpp"

namespace dudozivo::crc {
namespace {

// The factors of a fold by D bits: x^(D+31) for H, x^(D-33) for L, as
// constants (the loop of x_pow_mod is not left to run at each call).
template <unsigned D>
constexpr long long HI = static_cast<long long>(x_pow_mod(D + 31));
template <unsigned D>
constexpr long long LO = static_cast<long long>(x_pow_mod(D - 33));
constexpr long long X63 = static_cast<long long>(x_pow_mod(63));

#define NARROW_TARGET gnu::target("pclmul,sse4.1")

// The constants for a fold: the factor for H in the low half, for L in the high.
template <unsigned D>
[[NARROW_TARGET]] inline __m128i fold_factors() {
    return _mm_set_epi64x(LO<D>, HI<D>);
}

// X·x^D for the D of the factors k, reduced to 128 bits.
[[NARROW_TARGET]] inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

[[NARROW_TARGET]] inline __m128i load16(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// pshufb masks: 16 bytes from byte r give the r bytes of the low end
// moved to the high end (the rest zero); from byte 16 + r the bytes from r
// on moved to the low end.
alignas(16) constexpr unsigned char SHIFT_TABLE[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// X·x^32 mod P: the register after X's 16 bytes from register 0, without
// leaving the registers. H·x^64 folds onto L (x^95 for H: H·x^128 + L·x^64
// = X·x^64, whose lowest 32 coefficients are zero, so the 96 bits left hold
// X·x^32); its top 32 bits fold onto the other 64 (x^63); then Barrett's
// reduction: q = (top 32 bits of the 64)·floor(x^64 / P), and the register
// is the 64 bits plus (the low 32 of q)·P, its high half. Both 33-bit
// constants are bit-reflected.
[[NARROW_TARGET, gnu::always_inline]] inline std::uint32_t reduce(__m128i x) {
    constexpr long long BARRETT_MU = 0x1F7011641;  // floor(x^64 / P)
    constexpr long long BARRETT_P = 0x1DB710641;   // P
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i barrett = _mm_set_epi64x(BARRETT_P, BARRETT_MU);
    x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, fold_factors<128>(), 0x10));
    x = _mm_xor_si128(_mm_srli_si128(x, 4),
                      _mm_clmulepi64_si128(_mm_and_si128(x, low32), _mm_set_epi64x(0, X63), 0x00));
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x00);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x10);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
}

// The register after X (which stands for all bytes before p) and the last
// n < 16 bytes from p, of a message at least 16 bytes long (p - 16 may be
// read). The r = n bytes shift X by 8r bits: its first r bytes A go past
// x^127 (A·x^128, one fold by 128) and its other bytes B move down by r,
// making room for the r new bytes at the low end. The register is then
// X·x^32 mod P.
[[NARROW_TARGET, gnu::always_inline]] inline std::uint32_t finish(__m128i x, const unsigned char* p, std::size_t n) {
    if (n > 0) {
        const __m128i to_high = load16(SHIFT_TABLE + n);
        const __m128i a = _mm_shuffle_epi8(x, to_high);
        const __m128i b = _mm_shuffle_epi8(x, load16(SHIFT_TABLE + 16 + n));
        const __m128i last = load16(p + n - 16);
        x = _mm_xor_si128(fold(a, fold_factors<128>()), _mm_blendv_epi8(last, b, to_high));
    }
    return reduce(x);
}

// Whole 16-byte blocks, then the last bytes; x holds the bytes before p.
[[NARROW_TARGET, gnu::always_inline]] inline std::uint32_t fold_rest(__m128i x, const unsigned char* p, std::size_t n) {
    const __m128i k128 = fold_factors<128>();
    for (; n >= 16; p += 16, n -= 16) x = _mm_xor_si128(fold(x, k128), load16(p));
    return finish(x, p, n);
}

// A message of 16 bytes at least, folded 16 bytes at a time (four values
// 64 bytes apart in flight from 64 bytes on).
[[NARROW_TARGET, gnu::always_inline]] inline std::uint32_t update_short(std::uint32_t reg, const unsigned char* p, std::size_t n) {
    const __m128i start = _mm_cvtsi32_si128(static_cast<int>(reg));
    if (n < 64) return fold_rest(_mm_xor_si128(load16(p), start), p + 16, n - 16);
    __m128i x[4];
    for (int i = 0; i < 4; ++i) x[i] = load16(p + 16 * i);
    x[0] = _mm_xor_si128(x[0], start);
    p += 64;
    n -= 64;
    const __m128i k512 = fold_factors<512>();
    for (; n >= 64; p += 64, n -= 64) {
        for (int i = 0; i < 4; ++i) x[i] = _mm_xor_si128(fold(x[i], k512), load16(p + 16 * i));
    }
    // The four into one, each by its own distance, side by side.
    const __m128i acc = _mm_xor_si128(_mm_xor_si128(fold(x[0], fold_factors<384>()), fold(x[1], fold_factors<256>())),
                                      _mm_xor_si128(fold(x[2], fold_factors<128>()), x[3]));
    return fold_rest(acc, p, n);
}

// Eight values 128 bytes apart (D = 1024) hide the multiplier's latency.
[[NARROW_TARGET]] std::uint32_t pclmul_long(std::uint32_t reg, const unsigned char* p, std::size_t n) {
    __m128i x[8];
    for (int i = 0; i < 8; ++i) x[i] = load16(p + 16 * i);
    x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(static_cast<int>(reg)));
    p += 128;
    n -= 128;

    const __m128i k1024 = fold_factors<1024>();
    for (; n >= 128; p += 128, n -= 128) {
        for (int i = 0; i < 8; ++i) x[i] = _mm_xor_si128(fold(x[i], k1024), load16(p + 16 * i));
    }

    const __m128i k128 = fold_factors<128>();
    __m128i acc = x[0];
    for (int i = 1; i < 8; ++i) acc = _mm_xor_si128(fold(acc, k128), x[i]);
    return fold_rest(acc, p, n);
}

[[NARROW_TARGET]] std::uint32_t update_pclmul(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    if (n < 16) return update_slice8(crc, p, n);
    return ~(n < 512 ? update_short(~crc, p, n) : pclmul_long(~crc, p, n));
}

// The same with 256-bit vectors (VPCLMULQDQ and AVX2), for CPUs whose
// multiplier does two 64-bit products per instruction: each vector holds two
// 128-bit values, eight vectors take 256 bytes per step (D = 2048), and they
// are folded into one vector with D = 256, whose two halves then fold as
// above.
#define WIDE_TARGET gnu::target("pclmul,sse4.1,avx2,vpclmulqdq")

template <unsigned D>
[[WIDE_TARGET]] inline __m256i wide_fold_factors() {
    return _mm256_set_epi64x(LO<D>, HI<D>, LO<D>, HI<D>);
}

[[WIDE_TARGET]] inline __m256i wide_fold(__m256i x, __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11));
}

[[WIDE_TARGET]] inline __m256i load32(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[WIDE_TARGET]] std::uint32_t vpclmul_long(std::uint32_t reg, const unsigned char* p, std::size_t n) {
    __m256i y[8];
    for (int i = 0; i < 8; ++i) y[i] = load32(p + 32 * i);
    y[0] = _mm256_xor_si256(y[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(reg))));
    p += 256;
    n -= 256;

    const __m256i k2048 = wide_fold_factors<2048>();
    for (; n >= 256; p += 256, n -= 256) {
        for (int i = 0; i < 8; ++i) y[i] = _mm256_xor_si256(wide_fold(y[i], k2048), load32(p + 32 * i));
    }

    const __m256i k256 = wide_fold_factors<256>();
    __m256i wide = y[0];
    for (int i = 1; i < 8; ++i) wide = _mm256_xor_si256(wide_fold(wide, k256), y[i]);

    const __m128i acc =
        _mm_xor_si128(fold(_mm256_castsi256_si128(wide), fold_factors<128>()), _mm256_extracti128_si256(wide, 1));
    return fold_rest(acc, p, n);
}

[[WIDE_TARGET]] std::uint32_t update_vpclmul(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    if (n < 16) return update_slice8(crc, p, n);
    return ~(n < 512 ? update_short(~crc, p, n) : vpclmul_long(~crc, p, n));
}

// And with 512-bit vectors (AVX-512 and VPCLMULQDQ): each holds four
// 128-bit values, eight of them take 512 bytes per step (D = 4096); they
// fold into one with D = 512, as do the further whole 64-byte blocks, and
// its four values into one, each by its own distance, in one multiplication.
// The three XORs of a fold are one ternary-logic instruction. From 64 bytes
// on the short inputs fold 64 bytes at a time too: four values 256 bytes
// apart from 256 bytes on, one before. Below 16 bytes a masked load takes
// just the input's bytes.
#define AVX512_TARGET gnu::target("pclmul,sse4.1,avx2,avx512f,avx512bw,avx512vl,vpclmulqdq")

template <unsigned D>
[[AVX512_TARGET]] inline __m512i zmm_fold_factors() {
    return _mm512_set_epi64(LO<D>, HI<D>, LO<D>, HI<D>, LO<D>, HI<D>, LO<D>, HI<D>);
}

// X·x^D ^ b.
[[AVX512_TARGET]] inline __m512i zmm_fold(__m512i x, __m512i k, __m512i b) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), b,
                                     0x96);
}

[[AVX512_TARGET]] inline __m512i load64(const unsigned char* p) { return _mm512_loadu_si512(p); }

[[AVX512_TARGET]] inline __m512i zmm_start(std::uint32_t reg, const unsigned char* p) {
    return _mm512_xor_si512(load64(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg))));
}

// The four 128-bit values of a vector into one: the first three shifted by
// 384, 256 and 128 bits side by side (the last one is kept as it is), then
// all four XORed. The zero-masked extractions: GCC 12's plain ones (and its
// cast to 256 bits) warn of an uninitialized value in its own header.
[[AVX512_TARGET]] inline __m128i zmm_to_one(__m512i z) {
    const __m512i k = _mm512_set_epi64(0, 0, LO<128>, HI<128>, LO<256>, HI<256>, LO<384>, HI<384>);
    const __m512i f =
        _mm512_mask_xor_epi64(z, 0x3F, _mm512_clmulepi64_epi128(z, k, 0x00), _mm512_clmulepi64_epi128(z, k, 0x11));
    const __m256i h =
        _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xFF, f, 0), _mm512_maskz_extracti64x4_epi64(0xFF, f, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

// From 64 bytes to 1 KiB.
[[AVX512_TARGET, gnu::always_inline]] inline std::uint32_t avx512_short(std::uint32_t reg, const unsigned char* p,
                                                                          std::size_t n) {
    __m512i z = zmm_start(reg, p);
    if (n >= 256) {
        __m512i z1 = load64(p + 64), z2 = load64(p + 128), z3 = load64(p + 192);
        p += 256;
        n -= 256;
        const __m512i k2048 = zmm_fold_factors<2048>();
        for (; n >= 256; p += 256, n -= 256) {
            z = zmm_fold(z, k2048, load64(p));
            z1 = zmm_fold(z1, k2048, load64(p + 64));
            z2 = zmm_fold(z2, k2048, load64(p + 128));
            z3 = zmm_fold(z3, k2048, load64(p + 192));
        }
        const __m512i k1536 = zmm_fold_factors<1536>();
        const __m512i k1024 = zmm_fold_factors<1024>();
        const __m512i k512 = zmm_fold_factors<512>();
        z = zmm_fold(z, k1536, zmm_fold(z1, k1024, zmm_fold(z2, k512, z3)));
    } else {
        p += 64;
        n -= 64;
    }
    const __m512i k512 = zmm_fold_factors<512>();
    for (; n >= 64; p += 64, n -= 64) z = zmm_fold(z, k512, load64(p));
    return fold_rest(zmm_to_one(z), p, n);
}

// 1 KiB and more; apart from the short path, whose calls then need no
// frame for the eight vectors.
[[AVX512_TARGET, gnu::noinline]] std::uint32_t update_avx512_long(std::uint32_t reg, const unsigned char* p,
                                                                  std::size_t n) {
    __m512i z[8];
    z[0] = zmm_start(reg, p);
    for (int i = 1; i < 8; ++i) z[i] = load64(p + 64 * i);
    p += 512;
    n -= 512;

    const __m512i k4096 = zmm_fold_factors<4096>();
    for (; n >= 512; p += 512, n -= 512) {
        for (int i = 0; i < 8; ++i) z[i] = zmm_fold(z[i], k4096, load64(p + 64 * i));
    }

    const __m512i k512 = zmm_fold_factors<512>();
    __m512i wide = z[0];
    for (int i = 1; i < 8; ++i) wide = zmm_fold(wide, k512, z[i]);
    for (; n >= 64; p += 64, n -= 64) wide = zmm_fold(wide, k512, load64(p));
    return fold_rest(zmm_to_one(wide), p, n);
}

// 4 to 15 bytes (used from 10 on: below, the table's at most three steps
// are quicker): the n bytes, with the register XORed onto their first four,
// moved to the high end of a vector whose leading zero bytes leave register
// 0 as it is: the register after the n bytes is that after the 16.
[[AVX512_TARGET, gnu::always_inline]] inline std::uint32_t avx512_tiny(std::uint32_t reg, const unsigned char* p,
                                                                         std::size_t n) {
    const __m128i bytes = _mm_maskz_loadu_epi8(static_cast<__mmask16>((1u << n) - 1), p);
    const __m128i x = _mm_xor_si128(bytes, _mm_cvtsi32_si128(static_cast<int>(reg)));
    return reduce(_mm_shuffle_epi8(x, load16(SHIFT_TABLE + n)));
}

[[AVX512_TARGET]] std::uint32_t update_avx512(std::uint32_t crc, const unsigned char* p, std::size_t n) {
    if (n < 16) return n < 10 ? update_slice8(crc, p, n) : ~avx512_tiny(~crc, p, n);
    if (n < 64) return ~update_short(~crc, p, n);
    return ~(n < 1024 ? avx512_short(~crc, p, n) : update_avx512_long(~crc, p, n));
}

#undef NARROW_TARGET
#undef WIDE_TARGET
#undef AVX512_TARGET

bool has_pclmul() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_PCLMUL) != 0 && (c & bit_SSE4_1) != 0;
}

// The state that the operating system saves (XCR0), when the CPU has AVX.
unsigned saved_state() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return 0;
    if ((c & bit_PCLMUL) == 0 || (c & bit_SSE4_1) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return 0;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    return xcr0_lo;
}

// VPCLMULQDQ and AVX2 on the CPU, and the 256-bit registers saved by the
// operating system (XCR0 bits 1 and 2).
bool has_vpclmul() {
    if ((saved_state() & 0x6u) != 0x6u) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (b & bit_AVX2) != 0 && (c & bit_VPCLMULQDQ) != 0;
}

// And AVX-512 F, BW and VL, with the mask and 512-bit registers saved too
// (XCR0 bits 5 to 7).
bool has_avx512() {
    if ((saved_state() & 0xE6u) != 0xE6u || !has_vpclmul()) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    const unsigned needed = bit_AVX512F | bit_AVX512BW | bit_AVX512VL;
    return (b & needed) == needed;
}

constexpr KernelInfo KERNELS[] = {
    {"avx512", update_avx512, has_avx512},
    {"vpclmul", update_vpclmul, has_vpclmul},
    {"pclmul", update_pclmul, has_pclmul},
};

}  // namespace

std::span<const KernelInfo> arch_kernels() { return KERNELS; }

}  // namespace dudozivo::crc
