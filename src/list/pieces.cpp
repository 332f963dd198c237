#include "pieces.hpp"

#include "checksum/checksum.hpp"

namespace dudozivo {
namespace {

// The reversed CRC-32 polynomial; bit 31 of a register is the coefficient of
// x^0, bit 0 that of x^31.
constexpr std::uint32_t POLY = 0xEDB88320u;
constexpr std::uint32_t X0 = 1u << 31;  // the polynomial 1

// a times b modulo the polynomial.
std::uint32_t mul_mod(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t bit = X0; bit != 0; bit >>= 1) {
        if ((a & bit) != 0) product ^= b;
        b = (b & 1u) != 0 ? (b >> 1) ^ POLY : b >> 1;  // b times x
    }
    return product;
}

// x to the power 8 n (n bytes' worth of bits) modulo the polynomial, by
// squaring: x^(8 * 2^k) for every set bit k of n.
std::uint32_t x_pow_bytes(std::uint64_t n) {
    std::uint32_t result = X0;
    std::uint32_t square = 1u << 23;  // x^8
    for (; n != 0; n >>= 1) {
        if ((n & 1u) != 0) result = mul_mod(result, square);
        square = mul_mod(square, square);
    }
    return result;
}

}  // namespace

std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
    // The pre- and post-inversion of both CRCs cancel out in the sum, so the
    // registers combine as plain remainders.
    return mul_mod(x_pow_bytes(length_b), crc_a) ^ crc_b;
}

std::uint32_t crc32_in_pieces(const unsigned char* bytes, std::size_t n, const platform::ImageMapping* mapping,
                              std::uint64_t offset) {
    std::uint32_t crc = 0;
    for (std::size_t done = 0; done < n;) {
        const std::size_t piece = n - done < PIECE_SIZE ? n - done : PIECE_SIZE;
        crc = crc32_combine(crc, crc32_block(bytes + done, piece), piece);
        if (mapping != nullptr) platform::release_image_pages(*mapping, offset + done, piece);
        done += piece;
    }
    return crc;
}

}  // namespace dudozivo
