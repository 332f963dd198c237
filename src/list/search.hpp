// The start search of search.h over an image read in pieces, in bounded
// memory: the same answer as dudozivo_search_start with its marks, with
// 64-bit offsets, but the marks are kept only for a window ahead of the
// scan.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/search.h"
#include "image_bytes.hpp"

namespace dudozivo {

// How the search cuts its work; the defaults are the lister's, tests take
// small ones to reach every edge on small images.
struct SearchLimits {
    std::uint64_t piece = std::uint64_t{1} << 20;  // bytes of the marks' window's pieces
    unsigned pieces_marked = 128;                  // the marks' window, in pieces ahead of the scan
    std::size_t far_block = 4096;                  // bytes of marks read or written at a time beyond the window
    unsigned far_blocks = 64;                      // blocks of those marks held in memory
    std::uint64_t* steps = nullptr;                // when set, counts the records the walks step on
    bool scratch_file = true;                      // false: as where no scratch file can be made
    std::size_t memory_blocks = 4096;              // blocks of far marks held without a scratch file
};

// Fills *result as dudozivo_search_start does; false when the image holds
// no chain, whole or damaged. Memory: the marks' window (16 MiB with the
// defaults, calloc'ed, so only the pieces marked in are touched), 256 KiB
// of the marks beyond it, and the image's buffers. The marks beyond the
// window live in a scratch file (a bit for every four bytes: a 32nd of the
// image's length at the most, sparse where nothing is marked), so that
// every record is stepped on by one walk of a broken chain at the most:
// linear in the image's length, whatever it holds. Without a scratch file
// they stay in memory, up to 16 MiB with the defaults, which mark 512 MiB
// of the image beyond the window: linear so on any image of up to 640 MiB,
// and on a larger one while its broken chains marked ahead of the scan
// spread over no more than that; past it a record may be walked once more
// for each candidate whose chain reaches it.
bool search_start_bounded(ImageBytes& image, dudozivo_search64* result, const SearchLimits& limits = {});

}  // namespace dudozivo
