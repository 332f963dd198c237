// An entry's data taken in one pass, a run of the image at a time: the
// sums of the listing and the bytes of the extraction.
#pragma once

#include <cstdint>

#include "checksum/checksum.hpp"
#include "image_bytes.hpp"

namespace dudozivo {

// The sums of an entry's data, taken in one pass a piece at a time.
struct EntrySums {
    std::uint32_t crc = 0;  // CRC-32 of the data, when asked for
    RomChecksums rom;       // the P and C checksums, as the packer takes them
};
EntrySums sum_entry(const Entry& entry, bool crc, ImageBytes& image);

}  // namespace dudozivo
