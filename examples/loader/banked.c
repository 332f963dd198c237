/* An example loader over a read function, as one for a banked cartridge
 * would start: the image lies in storage the CPU sees a 16 KiB bank at a
 * time (window.h); the loader walks the chain header by header, looks an
 * entry up by name and extension, and reads the entry's bytes through the
 * window. Here the storage is a file and a bank switch reads 16 KiB of it,
 * with nothing but open, read and close, so that the same source runs on
 * the build machine and on a 6502 under sim65 (cl65 -t sim6502).
 *
 *   banked START IMAGE NAME EXT     walk, look up, and for an iNES image
 *                                   (EXT nes) the CRC-32 of its PRG and CHR
 *   banked -f START IMAGE NAME EXT  look up only
 *
 * START is where the entries begin (the length of the base the image was
 * built from: a loader knows its own base); EXT is "" for none. Exit
 * status 0 when the chain is whole and the entry was found, 1 when it was
 * not, 2 on a usage or file error. */
#define _POSIX_C_SOURCE 200112L
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "window.h"

/* The storage: a file, read forward a bank at a time; a bank behind the
 * one read last is read again from the file's start (sim65 offers no
 * seek). */
typedef struct storage {
    const char* path;
    int fd;
    unsigned next; /* the bank that the next read of fd gives */
    unsigned char bank[WINDOW_BANK_SIZE];
} storage;

static storage image_file;

/* Fills the buffer from fd as far as the file goes: the bytes read. */
static unsigned read_up_to(int fd, unsigned char* buffer, unsigned n) {
    unsigned got = 0;
    int r;
    while (got < n && (r = read(fd, buffer + got, n - got)) > 0) got += (unsigned)r;
    return got;
}

static const unsigned char* switch_bank(void* device, unsigned bank) {
    storage* s = (storage*)device;
    if (s->fd < 0 || bank < s->next) {
        if (s->fd >= 0) close(s->fd);
        s->fd = open(s->path, O_RDONLY);
        s->next = 0;
        if (s->fd < 0) return NULL;
    }
    while (s->next <= bank) {
        read_up_to(s->fd, s->bank, WINDOW_BANK_SIZE);
        ++s->next;
    }
    return s->bank;
}

/* The storage's size: the file's length. */
static int measure(storage* s, uint32_t* length) {
    unsigned got;
    s->fd = open(s->path, O_RDONLY);
    if (s->fd < 0) return 0;
    *length = 0;
    do {
        got = read_up_to(s->fd, s->bank, WINDOW_BANK_SIZE);
        *length += got;
    } while (got == WINDOW_BANK_SIZE);
    close(s->fd);
    s->fd = -1;
    return 1;
}

static uint32_t crc_table[256];

static void build_crc_table(void) {
    uint32_t c;
    unsigned n, k;
    for (n = 0; n < 256; ++n) {
        c = n;
        for (k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320UL ^ c >> 1 : c >> 1;
        crc_table[n] = c;
    }
}

/* The CRC-32 of `n` bytes of the image from `at` on, read through the
 * window; 0 with *ok cleared when they cannot be read. */
static uint32_t crc_of(window* w, uint32_t at, uint32_t n, int* ok) {
    static unsigned char piece[256];
    uint32_t crc = 0xFFFFFFFFUL;
    unsigned take, i;
    while (n > 0) {
        take = n < sizeof piece ? (unsigned)n : (unsigned)sizeof piece;
        if (!window_read(w, at, piece, take)) {
            *ok = 0;
            return 0;
        }
        for (i = 0; i < take; ++i) crc = crc_table[(unsigned char)(crc ^ piece[i])] ^ crc >> 8;
        at += take;
        n -= take;
    }
    return crc ^ 0xFFFFFFFFUL;
}

/* For an iNES image (16-byte header, then byte 4 times 16 KiB of PRG, then
 * byte 5 times 8 KiB of CHR) the CRC-32 of both areas, as the packer prints
 * them; nothing for an image too short for its areas. */
static int print_rom_sums(window* w, const dudozivo_read_entry* e) {
    unsigned char ines[16];
    uint32_t data = e->offset + DUDOZIVO_HEADER_SIZE, prg, chr, prg_sum, chr_sum;
    int ok = 1;
    if (e->size < sizeof ines) return 1;
    if (!window_read(w, data, ines, sizeof ines)) return 0;
    prg = (uint32_t)ines[4] << 14;
    chr = (uint32_t)ines[5] << 13;
    if (e->size - sizeof ines < prg + chr) return 1;
    build_crc_table();
    prg_sum = crc_of(w, data + sizeof ines, prg, &ok);
    chr_sum = crc_of(w, data + sizeof ines + prg, chr, &ok);
    if (ok) printf("P:%08lX C:%08lX\n", (unsigned long)prg_sum, (unsigned long)chr_sum);
    return ok;
}

static void print_name(const dudozivo_read_entry* e) {
    const char* ext = (const char*)e->header + DUDOZIVO_EXT_OFFSET;
    printf("%s%s%s", (const char*)e->header + DUDOZIVO_NAME_OFFSET, ext[0] ? "." : "", ext);
}

int main(int argc, char** argv) {
    window view;
    dudozivo_read_walk walk;
    dudozivo_read_entry e;
    dudozivo_stop stop = DUDOZIVO_STOP_END_OF_DATA;
    uint32_t start;
    unsigned count = 0;
    int arg = 1, find_only = 0;

    if (argc > 1 && strcmp(argv[1], "-f") == 0) find_only = 1, arg = 2;
    if (argc - arg != 4) {
        fprintf(stderr, "usage: banked [-f] START IMAGE NAME EXT\n");
        return 2;
    }
    start = (uint32_t)strtoul(argv[arg], NULL, 10);
    image_file.path = argv[arg + 1];
    image_file.fd = -1;
    view.switch_bank = switch_bank;
    view.device = &image_file;
    view.bytes = NULL;
    walk.read = window_read;
    walk.context = &view;
    if (!measure(&image_file, &walk.length)) {
        fprintf(stderr, "banked: cannot read %s\n", image_file.path);
        return 2;
    }

    if (!find_only) {
        dudozivo_read_begin(&walk, start);
        while (dudozivo_read_step(&walk, &e)) {
            ++count;
            printf("entry %lu: ", (unsigned long)e.offset);
            print_name(&e);
            printf(", %lu bytes\n", (unsigned long)e.size);
        }
        stop = walk.stop;
        printf("%u entries, chain ends at %lu: %s\n", count, (unsigned long)walk.offset, dudozivo_stop_text(stop));
    }

    dudozivo_read_begin(&walk, start);
    if (!dudozivo_read_find_entry(&walk, argv[arg + 2], argv[arg + 3], &e)) {
        printf("no entry %s.%s (%s at %lu)\n", argv[arg + 2], argv[arg + 3], dudozivo_stop_text(walk.stop),
               (unsigned long)walk.offset);
        return 1;
    }
    printf("found ");
    print_name(&e);
    printf(": %lu bytes at %lu\n", (unsigned long)e.size, (unsigned long)(e.offset + DUDOZIVO_HEADER_SIZE));
    if (!find_only && strcmp(argv[arg + 3], "nes") == 0 && !print_rom_sums(&view, &e)) {
        fprintf(stderr, "banked: cannot read the data of the entry\n");
        return 2;
    }
    return DUDOZIVO_STOP_IS_CLEAN(stop) ? 0 : 1;
}
