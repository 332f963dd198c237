/* The device side of the example loader; see lookup.h. */
#include "lookup.h"

int loader_start(size_t length, size_t known_start, size_t* start) {
    *start = known_start;
    /* A start equal to length passes, so a base with nothing behind it is accepted. */
    return known_start <= length;
}

dudozivo_stop loader_walk(const unsigned char* image, size_t length, size_t start,
                          void (*visit)(const dudozivo_entry* entry, void* context), void* context,
                          size_t* end) {
    dudozivo_walk w;
    dudozivo_entry e;
    dudozivo_walk_begin(&w, image, length, start);
    while (dudozivo_walk_next(&w, &e)) visit(&e, context);
    *end = w.offset;
    return w.stop;
}

const unsigned char* loader_find(const unsigned char* image, size_t length, size_t start, const char* name,
                                 const char* ext, uint32_t* size) {
    dudozivo_entry e;
    /* A miss leaves *size untouched. */
    if (!dudozivo_find_entry(image, length, start, name, ext, &e)) return NULL;
    *size = e.size;
    /* Points into image, so it is valid only while image is. */
    return e.data;
}
