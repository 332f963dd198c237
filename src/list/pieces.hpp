// A mapped image taken in pieces: every pass over it goes forward and gives
// the pages behind it back, so that an entry of 2 GiB, or an image of
// thousands of entries, costs no more resident memory than a few pieces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "checksum/checksum.hpp"
#include "image/reader.h"
#include "program/program.hpp"

namespace dudozivo {

// Bytes handled at a time.
constexpr std::size_t PIECE_SIZE = std::size_t{1} << 20;

// What one page fault may bring in around the byte it reads: Linux maps up
// to 64 KiB of cached pages around it ("fault-around", which MADV_RANDOM
// does not turn off); it is also a multiple of every page size.
constexpr std::uint64_t FAULT_SPAN = std::uint64_t{1} << 16;

// Gives back the pages that a forward pass over the mapping has left
// behind, never those before `floor`. Each step also gives back the span
// before the previous one again: the faults that read bytes there may have
// brought in pages around them after they were first given back.
class PagesBehind {
public:
    PagesBehind(const platform::ImageMapping& mapping, std::uint64_t floor);
    // The pass has come to `at` and will not read before it again.
    void reach(std::uint64_t at);
    // The pass is over: its last pages, up to `end`, go back too.
    void finish(std::uint64_t end);

private:
    const platform::ImageMapping& mapping_;
    std::uint64_t floor_;
    std::uint64_t from_;  // given back up to here
};

// The sums of an entry's data, taken in one pass a piece at a time.
struct EntrySums {
    std::uint32_t crc = 0;  // CRC-32 of the data, when asked for
    RomChecksums rom;       // the P and C checksums, as the packer takes them
};
EntrySums sum_entry(const dudozivo_entry& entry, bool crc, const platform::ImageMapping& mapping);

}  // namespace dudozivo
