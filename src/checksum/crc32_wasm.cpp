// WebAssembly has no carry-less multiplication, and its table lookups are
// bounded by their latency: there the two interleaved streams of slicing
// by 8 run about half as fast again as one.
#include "crc32_kernels.hpp"

namespace dudozivo::crc {

namespace {

bool always() { return true; }

constexpr KernelInfo kernels[] = {{"slice8x2", update_slice8x2, always}};

}  // namespace

std::span<const KernelInfo> arch_kernels() { return kernels; }

}  // namespace dudozivo::crc
