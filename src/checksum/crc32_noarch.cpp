// Architectures without a carry-less multiplication kernel here: crc32_block
// runs the portable slicing kernel.
#include "crc32_kernels.hpp"

namespace dudozivo::crc {

std::span<const KernelInfo> arch_kernels() { return {}; }

}  // namespace dudozivo::crc
