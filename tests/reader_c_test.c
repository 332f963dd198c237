/* The reader compiled as C: walks, searches and looks up an image built in
 * a byte array, and exits non-zero on the first disagreement. */
#include <stdio.h>
#include <string.h>

#include "image/search.h"

static int failures = 0;

#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                \
        }                                                              \
    } while (0)

static size_t put_entry(unsigned char* at, const char* name, const char* ext, const char* data, uint32_t size) {
    memset(at, 0, DUDOZIVO_HEADER_SIZE + size + 3);
    at[0] = 0x70, at[1] = 0x41, at[2] = 0x17, at[3] = 0x04;
    memcpy(at + 4, name, strlen(name));
    memcpy(at + 36, ext, strlen(ext));
    at[40] = (unsigned char)size, at[41] = (unsigned char)(size >> 8);
    memcpy(at + DUDOZIVO_HEADER_SIZE, data, size);
    return DUDOZIVO_HEADER_SIZE + size + dudozivo_fill_size(size);
}

int main(void) {
    unsigned char image[512];
    unsigned char marks[DUDOZIVO_MARKS_SIZE(512)];
    size_t n = 0, start = 0, second;
    dudozivo_walk w;
    dudozivo_entry e;

    memcpy(image, "BASE\x70\x41\x17\x04x", 9); /* 9 bytes of base, with an entry magic in it */
    n = 9;
    n += put_entry(image + n, "boot", "bin", "\x01\x02\x03\x04\x05", 5);
    second = n;
    n += put_entry(image + n, "README", "", "text", 4);
    memset(image + n, 0, DUDOZIVO_HEADER_SIZE);
    image[n] = 0x17, image[n + 1] = 0x04, image[n + 2] = 0x70, image[n + 3] = 0x41;
    n += DUDOZIVO_HEADER_SIZE;

    CHECK(dudozivo_find_start(image, n, &start) == 1);
    CHECK(start == 9);
    memset(marks, 0, sizeof marks);
    start = 0;
    CHECK(dudozivo_find_start_marked(image, n, marks, &start) == 1);
    CHECK(start == 9);

    dudozivo_walk_begin(&w, image, n, 9);
    CHECK(dudozivo_walk_next(&w, &e) == 1);
    CHECK(e.offset == 9 && strcmp(e.name, "boot") == 0 && strcmp(e.ext, "bin") == 0 && e.size == 5);
    CHECK(dudozivo_walk_next(&w, &e) == 1);
    CHECK(e.offset == second && e.offset == 9 + 52);
    CHECK(dudozivo_walk_next(&w, &e) == 0);
    CHECK(w.stop == DUDOZIVO_STOP_END_RECORD && w.offset == second + 48);

    CHECK(dudozivo_find_entry(image, n, 9, "README", "", &e) == 1);
    CHECK(e.data == image + second + DUDOZIVO_HEADER_SIZE && memcmp(e.data, "text", 4) == 0);
    CHECK(dudozivo_find_entry(image, n, 9, "boot", "BIN", &e) == 0);

    {
        /* The search with its damage finding: whole as built; with the
         * second entry's magic gone, the first entry is named as the start
         * of a damaged chain (on the search with marks and without). */
        dudozivo_search s;
        CHECK(dudozivo_search_start(image, n, NULL, &s) == 1);
        CHECK(s.damage == DUDOZIVO_LINK_NONE && s.start == 9 && s.clean == 9 && s.found == 1);
        image[second] = 0;
        memset(marks, 0, sizeof marks);
        CHECK(dudozivo_search_start(image, n, marks, &s) == 1);
        CHECK(s.damage == DUDOZIVO_LINK_NEXT_RECORD && s.start == 9 && s.clean == second + 48);
        CHECK(dudozivo_search_start(image, n, NULL, &s) == 1);
        CHECK(s.damage == DUDOZIVO_LINK_NEXT_RECORD && s.start == 9);
        image[second] = 0x70;
    }

    image[second + 40] = 0xFF; /* the second entry's size now reaches past the end */
    dudozivo_walk_begin(&w, image, n, 9);
    while (dudozivo_walk_next(&w, &e)) {
    }
    CHECK(w.stop == DUDOZIVO_STOP_PAST_END && w.offset == second);
    CHECK(strcmp(dudozivo_stop_text(w.stop), "entry reaches past the end of the image") == 0);

    if (failures == 0) printf("reader.h as C: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
