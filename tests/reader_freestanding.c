/* Compiled with -ffreestanding: the reader needs nothing of a hosted C
 * library. A loader's lookup, as it would be written on a device. */
#include "image/reader.h"

const unsigned char* loader_find(const unsigned char* image, size_t length, size_t base_length, const char* name,
                                 const char* ext, uint32_t* size);

const unsigned char* loader_find(const unsigned char* image, size_t length, size_t base_length, const char* name,
                                 const char* ext, uint32_t* size) {
    dudozivo_entry e;
    if (!dudozivo_find_entry(image, length, base_length, name, ext, &e)) return NULL;
    *size = e.size;
    return e.data;
}
