/* The device side of the banked loader; see window.h. */
#include "window.h"

#include <string.h>

int window_read(void* context, uint32_t offset, unsigned char* buffer, unsigned n) {
    window* w = (window*)context;
    unsigned bank, at, take;
    for (;;) {
        /* The bank and the place in it, in 16-bit halves: a 6502 takes
         * these in a few instructions, a 32-bit shift in a loop. */
        bank = (unsigned)(offset >> 16) << (16 - WINDOW_BANK_SHIFT) | (unsigned)offset >> WINDOW_BANK_SHIFT;
        at = (unsigned)offset & (WINDOW_BANK_SIZE - 1);
        if (w->bytes == NULL || bank != w->bank) {
            w->bytes = w->switch_bank(w->device, bank);
            w->bank = bank;
            if (w->bytes == NULL) return 0;
        }
        take = WINDOW_BANK_SIZE - at;
        if (take >= n) break;
        memcpy(buffer, w->bytes + at, take);
        buffer += take;
        offset += take;
        n -= take;
    }
    memcpy(buffer, w->bytes + at, n);
    return 1;
}
