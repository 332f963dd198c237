/* C89, as compilers without inline take the reader: this file sees the
 * functions declared only (DUDOZIVO_DECLARE), reader_c89.c defines them.
 * Walks an image in a byte array in memory and through a read function,
 * and exits non-zero on the first disagreement. */
#include <stdio.h>
#include <string.h>

#define DUDOZIVO_DECLARE
#include "image/reader.h"

static unsigned char image[256];

static int read_image(void* context, uint32_t offset, unsigned char* buffer, unsigned n) {
    const size_t* length = (const size_t*)context;
    if (offset > *length || *length - offset < n) return 0;
    memcpy(buffer, image + offset, n);
    return 1;
}

int main(void) {
    static const unsigned char entry[] = {0x70, 0x41, 0x17, 0x04, 'b', 'o', 'o', 't'};
    size_t length = 7, start = 0;
    dudozivo_walk w;
    dudozivo_entry e;
    dudozivo_read_walk r;
    dudozivo_read_entry re;
    int failures = 0;

    memcpy(image, "BASE...", 7);
    memcpy(image + length, entry, sizeof entry);
    memcpy(image + length + DUDOZIVO_EXT_OFFSET, "bin", 3);
    image[length + DUDOZIVO_SIZE_OFFSET] = 5;
    length += DUDOZIVO_HEADER_SIZE + 5 + DUDOZIVO_FILL(5);

    if (dudozivo_find_start(image, length, &start) != 1 || start != 7) ++failures;
    dudozivo_walk_begin(&w, image, length, 7);
    if (dudozivo_walk_next(&w, &e) != 1 || strcmp(e.name, "boot") != 0 || e.size != 5) ++failures;
    if (dudozivo_walk_next(&w, &e) != 0 || w.stop != DUDOZIVO_STOP_END_OF_DATA) ++failures;

    r.read = read_image;
    r.context = &length;
    r.length = (uint32_t)length;
    dudozivo_read_begin(&r, 7);
    if (dudozivo_read_find_entry(&r, "boot", "bin", &re) != 1 || re.offset != 7 || re.size != 5) ++failures;
    if (dudozivo_read_step(&r, &re) != 0 || !dudozivo_stop_is_clean(r.stop) || r.offset != length) ++failures;

    if (failures == 0) printf("reader.h as C89, defined once and declared here: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
