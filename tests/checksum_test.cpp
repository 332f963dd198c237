#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "checksum/checksum.hpp"
#include "crc32_kernels.hpp"
#include "test_support.hpp"

using dudozivo::crc32_block;
using dudozivo::rom_area_checksums;
using testing_support::Bytes;
using testing_support::ines_image;

namespace {

const unsigned char* u8(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }

using testing_support::reference_crc32;

class Checksum : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dudozivo::build_crc_table(); }
};

TEST_F(Checksum, KnownVectors) {
    const struct {
        Bytes input;
        std::uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {Bytes(1, '\0'), 0xD202EF8Du},
        {Bytes(32, '\xFF'), 0xFF6CAB0Bu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crc32_block(u8(c.input), c.input.size()), c.crc) << "input of " << c.input.size() << " bytes";
    }
}

TEST_F(Checksum, TableHoldsTheReflectedPolynomial) {
    const std::uint32_t* t = dudozivo::crc_table();
    EXPECT_EQ(t[0], 0x00000000u);
    EXPECT_EQ(t[1], 0x77073096u);
    EXPECT_EQ(t[128], 0xEDB88320u);
    EXPECT_EQ(t[255], 0x2D02EF8Du);
}

TEST_F(Checksum, AgreesWithBitwiseReferenceOnRandomBlocks) {
    for (std::size_t n : {1u, 2u, 3u, 7u, 8u, 15u, 16u, 17u, 63u, 64u, 255u, 4096u, 65537u}) {
        const Bytes b = testing_support::random_bytes(n, static_cast<std::uint32_t>(n));
        EXPECT_EQ(crc32_block(u8(b), n), reference_crc32(b)) << n;
    }
}

struct RomCase {
    const char* what;
    std::string ext;
    Bytes rom;
    bool expect_sums;
};

TEST_F(Checksum, RomAreaRules) {
    const Bytes full = ines_image(2, 1, 7);
    Bytes foreign = full;
    foreign.replace(0, 4, "ABCD");
    const RomCase cases[] = {
        {"lower-case nes", "nes", full, true},
        {"upper-case NES", "NES", full, true},
        {"mixed-case Nes", "Nes", full, true},
        {"other extension", "bin", full, false},
        {"empty extension", "", full, false},
        {"two-letter prefix", "ne", full, false},
        // Only A-Z and a-z fold: bytes that match n, e and s but for bit 7,
        // or in their low five bits only, are other extensions.
        {"NES with bit 7 set", "\xCE\xC5\xD3", full, false},
        {"nes with bit 7 set", "\xEE\xE5\xF3", full, false},
        {"nes with bits 5 and 6 clear", "\x0E\x05\x13", full, false},
        {"nes with bit 6 clear", "\x2E\x25\x33", full, false},
        {"no iNES signature", "nes", foreign, true},
        {"shorter than the header", "nes", full.substr(0, 15), false},
        {"header only, areas announced", "nes", full.substr(0, 16), false},
        {"cut inside PRG", "nes", full.substr(0, 16 + 20000), false},
        {"cut inside CHR, one byte short", "nes", full.substr(0, full.size() - 1), false},
        {"trailing bytes", "nes", ines_image(2, 1, 7, 1000), true},
    };
    for (const auto& c : cases) {
        const auto sums = rom_area_checksums(c.ext.c_str(), u8(c.rom), c.rom.size());
        if (c.expect_sums) {
            EXPECT_EQ(sums.prg, reference_crc32(c.rom.substr(16, 2 * 16384))) << c.what;
            EXPECT_EQ(sums.chr, reference_crc32(c.rom.substr(16 + 2 * 16384, 8192))) << c.what;
        } else {
            EXPECT_EQ(sums.prg, 0u) << c.what;
            EXPECT_EQ(sums.chr, 0u) << c.what;
        }
    }
}

TEST_F(Checksum, EmptyAreasGiveZeroAndShiftTheOther) {
    // CHR count 0: C is 0, P covers the PRG area.
    const Bytes prg_only = ines_image(1, 0, 3);
    auto sums = rom_area_checksums("nes", u8(prg_only), prg_only.size());
    EXPECT_EQ(sums.prg, reference_crc32(prg_only.substr(16, 16384)));
    EXPECT_EQ(sums.chr, 0u);
    // PRG count 0: P is 0, the CHR area begins right after the header.
    const Bytes chr_only = ines_image(0, 2, 4);
    sums = rom_area_checksums("nes", u8(chr_only), chr_only.size());
    EXPECT_EQ(sums.prg, 0u);
    EXPECT_EQ(sums.chr, reference_crc32(chr_only.substr(16, 2 * 8192)));
    // Both counts 0: a header alone is a whole image with two empty areas.
    const Bytes header_only = ines_image(0, 0, 5);
    sums = rom_area_checksums("nes", u8(header_only), header_only.size());
    EXPECT_EQ(sums.prg, 0u);
    EXPECT_EQ(sums.chr, 0u);
}

TEST_F(Checksum, BytesInPiecesGiveTheCrcOfTheWhole) {
    // Pieces of every length 0..700 after a first piece of 0..300 bytes,
    // so that both the table and the folding kernels carry the register.
    const Bytes b = testing_support::random_bytes(1000, 30);
    for (std::size_t first = 0; first <= 300; first += 37) {
        for (std::size_t second = 0; second + first <= b.size(); second += 7) {
            const std::uint32_t crc = dudozivo::crc32_update(crc32_block(u8(b), first), u8(b) + first, second);
            ASSERT_EQ(crc, reference_crc32(b.substr(0, first + second))) << first << " then " << second;
        }
    }
    EXPECT_EQ(dudozivo::crc32_update(0, u8(b), b.size()), reference_crc32(b));
}

// The CRC of two pieces from the CRCs of each, at lengths where the
// squaring of x^8 takes every bit of the second's length, zero included.
TEST_F(Checksum, CombinedCrcsAreTheCrcOfTheWhole) {
    const Bytes b = testing_support::random_bytes(70000, 41);
    const std::size_t lengths[] = {0, 1, 2, 3, 15, 16, 17, 255, 4096, 65535, 69999};
    for (std::size_t first : lengths) {
        for (std::size_t second : lengths) {
            if (first + second > b.size()) continue;
            const std::uint32_t a = crc32_block(u8(b), first), c = crc32_block(u8(b) + first, second);
            EXPECT_EQ(dudozivo::crc32_combine(a, c, second), reference_crc32(b.substr(0, first + second)))
                << first << " then " << second;
        }
    }
}

TEST_F(Checksum, AreasTakenInPiecesGiveTheSumsOfTheWhole) {
    // The areas of an image fed in pieces of several sizes, the first piece
    // shorter than, as long as, and longer than the iNES header, agree
    // with the sums of the image whole; so does an image whose counts
    // announce more than it holds (no sums).
    struct Case {
        const char* what;
        const char* ext;
        Bytes rom;
    };
    const Case cases[] = {
        {"both areas, trailing bytes", "nes", ines_image(3, 2, 31, 9)},
        {"PRG only", "NES", ines_image(2, 0, 32)},
        {"cut inside CHR", "nes", ines_image(1, 2, 33).substr(0, 16 + 16384 + 8191)},
        {"not an iNES extension", "bin", ines_image(1, 1, 34)},
    };
    for (const auto& c : cases) {
        const auto whole = rom_area_checksums(c.ext, u8(c.rom), c.rom.size());
        for (const std::size_t first_asked : {16, 17, 4096, 30000}) {
            const std::size_t first = std::min(first_asked, c.rom.size());
            for (const std::size_t piece : {1, 100, 8191, 65536}) {
                auto stream = dudozivo::start_rom_areas(c.ext, u8(c.rom), first, c.rom.size());
                dudozivo::take_rom_bytes(stream, u8(c.rom), first);
                for (std::size_t at = first; at < c.rom.size(); at += piece) {
                    dudozivo::take_rom_bytes(stream, u8(c.rom) + at, std::min(piece, c.rom.size() - at));
                }
                EXPECT_EQ(stream.sums.prg, whole.prg) << c.what << ", first " << first << ", pieces of " << piece;
                EXPECT_EQ(stream.sums.chr, whole.chr) << c.what << ", first " << first << ", pieces of " << piece;
            }
        }
    }
    // The whole sums themselves are checked against the reference above;
    // here one of them once more, so that agreeing on zeros cannot pass.
    const Bytes rom = ines_image(3, 2, 31, 9);
    EXPECT_EQ(rom_area_checksums("nes", u8(rom), rom.size()).chr, reference_crc32(rom.substr(16 + 3 * 16384, 2 * 8192)));
}

TEST_F(Checksum, LargestCountsAreUnsigned) {
    // Counts of 128 and more must not be taken as negative.
    const Bytes rom = ines_image(255, 255, 9);
    const auto sums = rom_area_checksums("nes", u8(rom), rom.size());
    EXPECT_EQ(sums.prg, reference_crc32(rom.substr(16, 255 * 16384)));
    EXPECT_EQ(sums.chr, reference_crc32(rom.substr(16 + 255 * 16384)));
}

// Every kernel against the plain byte table, one byte at a time: the
// table's register after each prefix is the expected result for that length.
struct KernelCase {
    const char* name;
    dudozivo::crc::Kernel run;
    bool (*supported)();
};

void PrintTo(const KernelCase& k, std::ostream* os) { *os << k.name; }

std::vector<KernelCase> all_kernels() {
    std::vector<KernelCase> out = {
        {"bytewise", dudozivo::crc::update_bytewise, [] { return true; }},
        {"slice8", dudozivo::crc::update_slice8, [] { return true; }},
        {"slice8x2", dudozivo::crc::update_slice8x2, [] { return true; }},
    };
    // An architecture may pick a portable kernel as its own (WebAssembly does).
    for (const auto& k : dudozivo::crc::arch_kernels()) {
        if (std::none_of(out.begin(), out.end(), [&](const KernelCase& c) { return c.run == k.run; })) {
            out.push_back({k.name, k.run, k.supported});
        }
    }
    return out;
}

// A buffer whose data() is 64-byte aligned, so that offsets 0..15 give
// every alignment a vector load can meet.
class AlignedBytes {
public:
    AlignedBytes(std::size_t n, std::uint32_t seed) : storage_(n + 64) {
        const Bytes b = testing_support::random_bytes(n, seed);
        const auto addr = reinterpret_cast<std::uintptr_t>(storage_.data());
        data_ = storage_.data() + (64 - addr % 64) % 64;
        std::memcpy(data_, b.data(), n);
    }
    const unsigned char* data() const { return data_; }

private:
    std::vector<unsigned char> storage_;
    unsigned char* data_;
};

class CrcKernel : public ::testing::TestWithParam<KernelCase> {
protected:
    static void SetUpTestSuite() { dudozivo::build_crc_table(); }
    void SetUp() override {
        if (!GetParam().supported()) GTEST_SKIP() << GetParam().name << " is not supported by this CPU";
    }
    std::uint32_t crc(const unsigned char* p, std::size_t n) const { return GetParam().run(0, p, n); }
};

TEST_P(CrcKernel, KnownVectors) {
    const struct {
        const char* text;
        std::uint32_t crc;
    } cases[] = {{"", 0x00000000u}, {"abc", 0x352441C2u}, {"123456789", 0xCBF43926u}};
    for (const auto& c : cases) {
        EXPECT_EQ(crc(reinterpret_cast<const unsigned char*>(c.text), std::strlen(c.text)), c.crc) << c.text;
    }
}

TEST_P(CrcKernel, EveryLengthAndAlignmentMatchesTheByteTable) {
    constexpr std::size_t MAX_LENGTH = 4096;
    const AlignedBytes bytes(MAX_LENGTH + 16, 11);
    const std::uint32_t* table = dudozivo::crc_table();
    // A register other than all ones too, as a kernel continuing a CRC meets.
    for (std::uint32_t start : {0xFFFFFFFFu, 0x00000000u, 0x9E3779B9u}) {
        for (std::size_t align = 0; align < 16; ++align) {
            const unsigned char* p = bytes.data() + align;
            std::uint32_t expected = start;
            std::size_t failures = 0;
            for (std::size_t n = 0; n <= MAX_LENGTH; ++n) {
                if (n > 0) expected = (expected >> 8) ^ table[(expected ^ p[n - 1]) & 0xFFu];
                // The kernels take and give the register inverted.
                if (~GetParam().run(~start, p, n) != expected && ++failures <= 3) {
                    ADD_FAILURE() << "length " << n << ", alignment " << align << ", start " << std::hex
                                  << start;
                }
            }
            EXPECT_EQ(failures, 0u) << "alignment " << align;
        }
    }
}

TEST_P(CrcKernel, BlocksOfSeveralMebibytes) {
    // Odd lengths and offsets, so that the bulk loop, the block loop and the
    // tail all run.
    const AlignedBytes bytes((6u << 20) + 64, 23);
    for (std::size_t n : {std::size_t{3} << 20, (std::size_t{6} << 20) - 13}) {
        for (std::size_t align : {0u, 5u}) {
            const Bytes block(reinterpret_cast<const char*>(bytes.data() + align), n);
            EXPECT_EQ(crc(bytes.data() + align, n), reference_crc32(block)) << n << " bytes at " << align;
        }
    }
}

// The input placed against pages that may not be read, ending at the first
// and starting just after the second: a kernel that reads one byte outside
// its input (a whole vector for a short input, eight bytes for four) faults
// here, where an ordinary buffer would only hide it. Every length to past
// where the short paths end.
TEST_P(CrcKernel, ReadsNoByteOutsideItsInput) {
#if __has_include(<sys/mman.h>)
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* const first = static_cast<unsigned char*>(map);
    unsigned char* const inside = first + page;
    const Bytes b = testing_support::random_bytes(page, 17);
    std::memcpy(inside, b.data(), page);
    ASSERT_EQ(mprotect(first, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(inside + page, page, PROT_NONE), 0);
    std::size_t failures = 0;
    for (std::size_t n = 0; n <= 1100 && n <= page; ++n) {
        if (crc(inside, n) != reference_crc32(b.substr(0, n)) && ++failures <= 3) {
            ADD_FAILURE() << "length " << n << " from the page's start";
        }
        if (crc(inside + page - n, n) != reference_crc32(b.substr(page - n)) && ++failures <= 3) {
            ADD_FAILURE() << "length " << n << " to the page's end";
        }
    }
    munmap(map, 3 * page);
    EXPECT_EQ(failures, 0u);
#else
    GTEST_SKIP() << "no mmap here to place the input against unreadable pages";
#endif
}

// Every kernel the CPU has, put behind crc32_block and crc32_update, gives
// the public functions' results: whole buffers at every length to 1100
// and at a few alignments, pieces that carry the register, and the ROM
// areas. End to end only the kernel that the start-up picks is run, so this
// is where the others meet the callers' way of using them.
TEST_P(CrcKernel, ThroughThePublicFunctions) {
    const AlignedBytes bytes(70016, 5);
    const Bytes b(reinterpret_cast<const char*>(bytes.data()), 70016);
    const dudozivo::crc::Kernel picked = dudozivo::crc::use_kernel(GetParam().run);
    std::size_t failures = 0;
    for (std::size_t align : {0u, 3u, 8u}) {
        for (std::size_t n = 0; n <= 1100; ++n) {
            if (crc32_block(bytes.data() + align, n) != reference_crc32(b.substr(align, n)) && ++failures <= 3) {
                ADD_FAILURE() << "crc32_block, length " << n << ", alignment " << align;
            }
        }
    }
    for (std::size_t first : {0u, 5u, 16u, 700u, 4099u}) {
        const std::uint32_t crc = dudozivo::crc32_update(crc32_block(bytes.data(), first), bytes.data() + first,
                                                         b.size() - first);
        EXPECT_EQ(crc, reference_crc32(b)) << "pieces from " << first;
    }
    const Bytes rom = ines_image(3, 2, 31, 9);
    const auto sums = rom_area_checksums("nes", u8(rom), rom.size());
    dudozivo::crc::use_kernel(picked);
    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(sums.prg, reference_crc32(rom.substr(16, 3 * 16384)));
    EXPECT_EQ(sums.chr, reference_crc32(rom.substr(16 + 3 * 16384, 2 * 8192)));
}

INSTANTIATE_TEST_SUITE_P(AllKernels, CrcKernel, ::testing::ValuesIn(all_kernels()),
                         [](const ::testing::TestParamInfo<KernelCase>& info) { return info.param.name; });

TEST_F(Checksum, BlockCrcMatchesTheByteTableAtEveryLengthAndAlignment) {
    // crc32_block runs the kernel picked at start-up.
    const AlignedBytes bytes(4096 + 16, 31);
    for (std::size_t align = 0; align < 16; ++align) {
        const unsigned char* p = bytes.data() + align;
        std::uint32_t crc = 0;
        for (std::size_t n = 0; n <= 4096; ++n) {
            if (n > 0) crc = dudozivo::crc::update_bytewise(crc, p + n - 1, 1);
            if (crc32_block(p, n) != crc) {
                FAIL() << "length " << n << ", alignment " << align;
            }
        }
    }
}

}  // namespace
