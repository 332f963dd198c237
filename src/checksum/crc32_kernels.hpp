// The CRC-32 kernels behind crc32_block, for the module itself and its tests.
// Every kernel is a crc32_update: it takes the CRC of the bytes before (0
// for none), gives the CRC with the n bytes after them, and gives the same
// result as the byte table; they differ only in speed. Inside, each works
// on the register, the CRC inverted. All of them need build_crc_table() to
// have run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dudozivo::crc {

using Kernel = std::uint32_t (*)(std::uint32_t crc, const unsigned char* bytes, std::size_t n);

struct KernelInfo {
    const char* name;
    Kernel run;
    bool (*supported)();  // whether the running CPU has the instructions it uses
};

// Portable kernels: one table lookup per byte, eight bytes per step, and
// two such streams of eight bytes side by side (slice8x2, for CPUs that
// only have table lookups and wait on their latency, as WebAssembly does).
std::uint32_t update_bytewise(std::uint32_t crc, const unsigned char* bytes, std::size_t n);
std::uint32_t update_slice8(std::uint32_t crc, const unsigned char* bytes, std::size_t n);
std::uint32_t update_slice8x2(std::uint32_t crc, const unsigned char* bytes, std::size_t n);

// The kernels of the processor architecture the module is built for, fastest
// first (none on an architecture without any); build_crc_table() picks the
// first one that the running CPU supports, else update_slice8.
std::span<const KernelInfo> arch_kernels();

// Makes crc32_block and crc32_update run `kernel` (after build_crc_table(),
// which picks one) and gives the one they ran before: the tests run every
// kernel of the CPU through the public functions.
Kernel use_kernel(Kernel kernel);

// x^k mod P in the bit-reflected form of the register: bit i holds the
// coefficient of x^(31-i), so 1 is 0x80000000 and multiplying by x is one
// step of the bitwise CRC. The carry-less folding kernels take their
// constants from it.
constexpr std::uint32_t x_pow_mod(unsigned k) {
    std::uint32_t v = 0x80000000u;
    for (unsigned i = 0; i < k; ++i) v = (v & 1u) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
    return v;
}

}  // namespace dudozivo::crc
