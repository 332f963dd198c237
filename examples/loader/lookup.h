/* The device side of the example loader: what a loader on the device does
 * with an image that lies in memory (flash, or RAM it was copied to). It
 * uses nothing but dudozivo/reader.h, so it builds freestanding as well. */
#ifndef LOADER_LOOKUP_H
#define LOADER_LOOKUP_H

#include <dudozivo/reader.h>

/* Where the entries begin. A loader that knows the length of the base its
 * image was built from passes it as known_start and the image is not
 * searched; (size_t)-1 searches for the first entry whose chain is whole. */
int loader_start(const unsigned char* image, size_t length, size_t known_start, size_t* start);

/* Calls visit for every entry from `start` on, in order, and returns why the
 * chain ended (DUDOZIVO_STOP_END_RECORD or DUDOZIVO_STOP_END_OF_DATA for a
 * whole image); *end is set to the offset where it ended. */
dudozivo_stop loader_walk(const unsigned char* image, size_t length, size_t start,
                          void (*visit)(const dudozivo_entry* entry, void* context), void* context,
                          size_t* end);

/* The data of the first entry with this name and extension ("" for none),
 * with *size set to its length; NULL when the chain holds no such entry. */
const unsigned char* loader_find(const unsigned char* image, size_t length, size_t start, const char* name,
                                 const char* ext, uint32_t* size);

#endif
