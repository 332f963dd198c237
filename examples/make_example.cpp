// Writes the example that the README runs: a small base and three inputs,
// two of them iNES images, all with fixed pseudo-random contents so that the
// console output is the same on every machine.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A 32-bit xorshift generator that takes the top byte of each state. The seed must not be 0, or
// every byte would be 0.
std::vector<unsigned char> pseudo_random(std::size_t n, std::uint32_t seed) {
    std::vector<unsigned char> bytes(n);
    std::uint32_t x = seed;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x >> 24);
    }
    return bytes;
}

// Both counts must fit in the header's single bytes, at most 255, as the data size uses them
// unnarrowed. For 2 and 1 the image is 16 + 32768 + 8192 = 40976 bytes; a chr_count of 0 leaves
// that area out.
std::vector<unsigned char> ines_image(unsigned prg_count, unsigned chr_count, std::uint32_t seed) {
    std::vector<unsigned char> rom = {'N', 'E', 'S', 0x1A, static_cast<unsigned char>(prg_count),
                                      static_cast<unsigned char>(chr_count), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto areas = pseudo_random(prg_count * 16384u + chr_count * 8192u, seed);
    rom.insert(rom.end(), areas.begin(), areas.end());
    return rom;
}

bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; it can also report
    // buffered bytes that failed to reach the disk.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string text = "Stage 1: collect the three keys.\n";
    // Stops at the first file that fails, leaving those already written. DIR must exist, since
    // fopen creates no directories.
    const bool ok = write_file(dir + "/base.bin", pseudo_random(1000, 1)) &&
                    write_file(dir + "/hello.nes", ines_image(2, 1, 2)) &&
                    write_file(dir + "/music.nes", ines_image(1, 0, 3)) &&
                    write_file(dir + "/notes.txt", std::vector<unsigned char>(text.begin(), text.end()));
    if (!ok) {
        std::perror(dir.c_str());
        return 1;
    }
    return 0;
}
