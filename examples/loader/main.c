/* An example loader, as a loader writer would start one: it holds a
 * dudozivo image in memory, finds where its entries begin, walks them, and
 * looks one up by name and extension. On the device the image lies in
 * flash; here it is read from a file, and the entry found is "loaded" by
 * writing its bytes to another file.
 *
 *   loader -b BASE_LENGTH IMAGE NAME EXT [OUT]   the entries begin there
 *   loader IMAGE NAME EXT [OUT]                  search for where they begin
 *
 * A loader on a device knows the length of its base (lookup.h). Without it
 * the image is searched with dudozivo/search.h, as dudozivo-list searches:
 * for the first whole chain, and for damage before it, so that an image
 * whose chain is broken is listed from its start up to the damage and
 * fails, and is never taken for a whole image that begins after it.
 *
 * EXT is "" for a file without extension. Exit status 0 when the chain is
 * whole and the entry was found, 1 when it was not or the chain is
 * damaged, 2 on a usage or file error. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dudozivo/search.h>

#include "lookup.h"

static void print_entry(const dudozivo_entry* e, void* context) {
    unsigned* count = (unsigned*)context;
    ++*count;
    printf("entry %lu: %s%s%s, %lu bytes\n", (unsigned long)e->offset, e->name, e->ext[0] ? "." : "", e->ext,
           (unsigned long)e->size);
}

/* Where the entries begin when the base's length is not known: the start
 * of the first whole chain, or of a damaged one (said in a line); 0 when
 * the image holds neither. The marks keep the search linear in time. */
static int search_start(const unsigned char* image, size_t length, size_t* start) {
    unsigned char* marks = calloc(DUDOZIVO_MARKS_SIZE(length), 1);
    dudozivo_search s;
    int found = dudozivo_search_start(image, length, marks, &s);
    free(marks);
    if (!found) return 0;
    *start = s.start;
    if (s.damage != DUDOZIVO_LINK_NONE) printf("the image is damaged: its chain breaks before %lu\n", (unsigned long)s.clean);
    return 1;
}

/* The whole file in memory, as the image lies in a device's flash. */
static unsigned char* read_image(const char* path, size_t* length) {
    FILE* f = fopen(path, "rb");
    unsigned char* image = NULL;
    size_t used = 0, capacity = 0, got;
    if (f == NULL) return NULL;
    do {
        if (used == capacity) {
            unsigned char* bigger = realloc(image, capacity = capacity * 2 + 65536);
            if (bigger == NULL) break;
            image = bigger;
        }
        got = fread(image + used, 1, capacity - used, f);
        used += got;
    } while (got > 0);
    if (ferror(f) || !feof(f)) {
        free(image);
        image = NULL;
    }
    fclose(f);
    *length = used;
    return image;
}

int main(int argc, char** argv) {
    size_t known_start = (size_t)-1, length = 0, start = 0, end = 0;
    unsigned char* image;
    const unsigned char* data;
    uint32_t size = 0;
    unsigned count = 0;
    dudozivo_stop stop;
    int arg = 1;

    if (argc > 2 && strcmp(argv[1], "-b") == 0) {
        known_start = (size_t)strtoul(argv[2], NULL, 10);
        arg = 3;
    }
    if (argc - arg != 3 && argc - arg != 4) {
        fprintf(stderr, "usage: loader [-b BASE_LENGTH] IMAGE NAME EXT [OUT]\n");
        return 2;
    }
    image = read_image(argv[arg], &length);
    if (image == NULL) {
        fprintf(stderr, "loader: cannot read %s\n", argv[arg]);
        return 2;
    }

    if (known_start == (size_t)-1 ? !search_start(image, length, &start) : !loader_start(length, known_start, &start)) {
        printf("no entries found in %lu bytes\n", (unsigned long)length);
        free(image);
        return 1;
    }
    printf("entries begin at %lu\n", (unsigned long)start);
    stop = loader_walk(image, length, start, print_entry, &count, &end);
    printf("%u entries, chain ends at %lu: %s\n", count, (unsigned long)end, dudozivo_stop_text(stop));

    data = loader_find(image, length, start, argv[arg + 1], argv[arg + 2], &size);
    if (data == NULL) {
        printf("no entry %s.%s\n", argv[arg + 1], argv[arg + 2]);
        free(image);
        return 1;
    }
    printf("found %s.%s: %lu bytes at %lu\n", argv[arg + 1], argv[arg + 2], (unsigned long)size,
           (unsigned long)(data - image));
    if (argc - arg == 4) {
        FILE* out = fopen(argv[arg + 3], "wb");
        int ok = out != NULL && fwrite(data, 1, size, out) == size;
        if (out != NULL && fclose(out) != 0) ok = 0;
        if (!ok) {
            fprintf(stderr, "loader: cannot write %s\n", argv[arg + 3]);
            free(image);
            return 2;
        }
    }
    free(image);
    return dudozivo_stop_is_clean(stop) ? 0 : 1;
}
