/* The cart's assets, made by the build as a converter of graphics or
 * music would: make_assets DIR writes DIR/title.nes, an iNES ROM image of
 * one 16 KiB PRG bank and one 8 KiB CHR bank, and DIR/tiles.chr, 4 KiB of
 * tile data. */
#include <stdio.h>
#include <string.h>

static int write_file(const char* dir, const char* name, const unsigned char* bytes, size_t n) {
    char path[4096];
    if (snprintf(path, sizeof path, "%s/%s", dir, name) >= (int)sizeof path) return 0;
    FILE* f = fopen(path, "wb");
    if (f == NULL) {
        perror(path);
        return 0;
    }
    const int ok = fwrite(bytes, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
    static unsigned char rom[16 + 16384 + 8192];
    static unsigned char tiles[4096];
    if (argc != 2) {
        fputs("usage: make_assets DIR\n", stderr);
        return 2;
    }
    memcpy(rom, "NES\x1a\x01\x01", 6);
    for (size_t i = 16; i < sizeof rom; ++i) rom[i] = (unsigned char)(i * 7 + i / 256);
    for (size_t i = 0; i < sizeof tiles; ++i) tiles[i] = (unsigned char)(i % 16 < 8 ? 0xAA : i);
    return write_file(argv[1], "title.nes", rom, sizeof rom) && write_file(argv[1], "tiles.chr", tiles, sizeof tiles)
               ? 0
               : 1;
}
