/* The device side of the banked loader: an image in storage that the CPU
 * sees through a window of one bank, 16 KiB, at a time (a cartridge
 * mapper's PRG bank; an SPI flash page or an SD card sector works the same
 * with another bank size). The reader walks it through window_read, one
 * 44-byte header at a time; the loader reads an entry's data the same way.
 * Plain C89 with 16-bit int in mind, freestanding: it builds with cc65. */
#ifndef LOADER_WINDOW_H
#define LOADER_WINDOW_H

#define DUDOZIVO_DECLARE /* the reader's functions are compiled once, in reader_once.c */
#include <dudozivo/reader.h>

#define WINDOW_BANK_SHIFT 14
#define WINDOW_BANK_SIZE ((unsigned)1 << WINDOW_BANK_SHIFT)

/* Brings bank `bank` (the image's bytes from bank * WINDOW_BANK_SIZE on)
 * into view and returns where the CPU sees it, or NULL when it cannot:
 * the device's bank switch. */
typedef const unsigned char* (*window_switch_fn)(void* device, unsigned bank);

typedef struct window {
    window_switch_fn switch_bank;
    void* device;
    const unsigned char* bytes; /* the bank in view, or NULL before the first switch */
    unsigned bank;
} window;

/* The reader's read function over a window (context is the window): copies
 * n bytes from `offset` on, switching banks as they are crossed; 0 when a
 * bank cannot be brought in. Banks are numbered in an unsigned, so storage
 * of up to 65536 banks (1 GiB) is reached. */
int window_read(void* context, uint32_t offset, unsigned char* buffer, unsigned n);

#endif
