// An entry's data taken in pieces: its CRC-32 and its extraction read a
// mapped image a piece at a time and give each piece's pages back behind
// them, so that an entry of 2 GiB costs no more memory than a piece.
#pragma once

#include <cstddef>
#include <cstdint>

#include "program/program.hpp"

namespace dudozivo {

// Bytes handled at a time.
constexpr std::size_t PIECE_SIZE = std::size_t{1} << 20;

// The CRC-32 of A followed by B from the CRC-32 of each and the length of B
// (the CRC of A shifted past B's bits, then B's CRC added in GF(2)).
std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);

// The CRC-32 of n bytes at `bytes`, which lie at `offset` in the mapping
// (null: not mapped, nothing is released), a piece at a time.
std::uint32_t crc32_in_pieces(const unsigned char* bytes, std::size_t n, const platform::ImageMapping* mapping,
                              std::uint64_t offset);

}  // namespace dudozivo
