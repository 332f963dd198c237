// The start search of reader.h over a mapped image in bounded memory: the
// same answer as dudozivo_search_start with its marks, but every pass gives
// the pages behind it back, the pages that the walks from candidates bring
// in are given back as they add up, and the marks are kept only for a
// window ahead of the scan.
#pragma once

#include <cstdint>

#include "image/reader.h"
#include "program/program.hpp"

namespace dudozivo {

// How the search cuts its work; the defaults are the lister's, tests take
// small ones to reach every edge on small images.
struct SearchLimits {
    std::uint64_t piece = std::uint64_t{1} << 20;  // bytes scanned between givings back
    unsigned pieces_marked = 128;                  // the marks' window, in pieces ahead of the scan
    unsigned pages_walked = 64;                    // new pages a walk may bring in before they go back
};

// Fills *result as dudozivo_search_start does; false when the image holds
// no chain, whole or damaged. Memory: the marks' window (16 MiB with the
// defaults, calloc'ed, so only the pieces marked in are touched) and a few
// pieces' pages of the image. Linear in the image's length when every chain
// found broken runs out within the window ahead of the scan (every image
// the packer makes, and bases that weave chains of headers within 128 MiB);
// records beyond the window are not marked and may be walked once per
// candidate whose chain reaches them.
bool search_start_bounded(const platform::ImageMapping& mapping, dudozivo_search* result,
                          const SearchLimits& limits = {});

}  // namespace dudozivo
