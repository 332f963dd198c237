// crc32_block beside zlib's and libdeflate's crc32 and a plain memory copy,
// in bytes per second; then each CRC kernel of this build on its own. Before
// measuring anything it checks that all of them give the same CRCs, and
// fails if they do not.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "checksum/checksum.hpp"
#include "crc32_kernels.hpp"

namespace {

// A 64-bit xorshift generator with a fixed seed, so equal n gives equal bytes and a shorter result
// is a prefix of a longer one. The seed must not be zero, as a zero state would stay zero.
std::vector<unsigned char> test_bytes(std::size_t n) {
    std::vector<unsigned char> out(n);
    std::uint64_t x = 0x243F6A8885A308D3ull;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<unsigned char>(x >> 56);
    }
    return out;
}

// The data is built before the loop and so is not timed. DoNotOptimize keeps the otherwise unused
// CRC from being optimized away. The byte count is iterations times block size: 1000 runs at 4096
// report 4096000 bytes.
template <class Crc>
void measure(benchmark::State& state, Crc crc) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<unsigned char> data = test_bytes(n);
    for (auto _ : state) benchmark::DoNotOptimize(crc(data.data(), n));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_crc32_block(benchmark::State& state) {
    measure(state, [](const unsigned char* p, std::size_t n) { return dudozivo::crc32_block(p, n); });
}

void BM_zlib_crc32(benchmark::State& state) {
    measure(state, [](const unsigned char* p, std::size_t n) {
        return crc32(0, p, static_cast<uInt>(n));
    });
}

void BM_libdeflate_crc32(benchmark::State& state) {
    measure(state, [](const unsigned char* p, std::size_t n) { return libdeflate_crc32(0, p, n); });
}

// What packing costs at the least: the bytes copied once.
void BM_memcpy(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<unsigned char> data = test_bytes(n);
    std::vector<unsigned char> copy(n);
    for (auto _ : state) {
        std::memcpy(copy.data(), data.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The sizes of headers and small entries, and of large entries; 8 is below
// the width of a vector.
#define CRC_SIZES Arg(8)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->Arg(1048576)
BENCHMARK(BM_crc32_block)->CRC_SIZES;
BENCHMARK(BM_zlib_crc32)->CRC_SIZES;
BENCHMARK(BM_libdeflate_crc32)->CRC_SIZES;
BENCHMARK(BM_memcpy)->Arg(1048576);

std::uint32_t kernel_crc(dudozivo::crc::Kernel k, const unsigned char* p, std::size_t n) {
    return k(0, p, n);
}

// The kernels usable on this CPU, the portable ones included.
std::vector<dudozivo::crc::KernelInfo> usable_kernels() {
    std::vector<dudozivo::crc::KernelInfo> out = {
        {"bytewise", dudozivo::crc::update_bytewise, [] { return true; }},
        {"slice8", dudozivo::crc::update_slice8, [] { return true; }},
        {"slice8x2", dudozivo::crc::update_slice8x2, [] { return true; }},
    };
    for (const auto& k : dudozivo::crc::arch_kernels()) {
        if (k.supported()) out.push_back(k);
    }
    return out;
}

bool all_agree() {
    const std::vector<unsigned char> data = test_bytes((1u << 20) + 64);
    for (std::size_t n : {0u, 1u, 3u, 4u, 8u, 15u, 16u, 17u, 64u, 255u, 256u, 257u, 1000u, 1024u, 4096u, 1u << 20}) {
        for (std::size_t offset = 0; offset < 4; ++offset) {
            const unsigned char* p = data.data() + offset;
            const std::uint32_t want = crc32(0, p, static_cast<uInt>(n));
            bool ok = dudozivo::crc32_block(p, n) == want && libdeflate_crc32(0, p, n) == want;
            for (const auto& k : usable_kernels()) ok = ok && kernel_crc(k.run, p, n) == want;
            if (!ok) {
                std::fprintf(stderr, "CRCs disagree on %zu bytes at offset %zu\n", n, offset);
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    dudozivo::build_crc_table();
    if (!all_agree()) return 1;
    for (const auto& k : usable_kernels()) {
        const std::string name = std::string("BM_crc_kernel/") + k.name;
        const dudozivo::crc::Kernel run = k.run;
        benchmark::RegisterBenchmark(name.c_str(), [run](benchmark::State& state) {
            measure(state, [run](const unsigned char* p, std::size_t n) { return kernel_crc(run, p, n); });
        })->CRC_SIZES;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
