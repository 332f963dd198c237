/* The device side of the example loader: what a loader on the device does
 * with an image that lies in memory (flash, or RAM it was copied to). It
 * uses nothing but dudozivo/reader.h, so it builds freestanding as well;
 * banked.c and window.h are the loader for storage seen through a window. */
#ifndef LOADER_LOOKUP_H
#define LOADER_LOOKUP_H

#include <dudozivo/reader.h>

/* Where the entries begin: at known_start, the length of the base the image
 * was built from, which a loader on a device knows (the base is its own
 * code). A device does not search: the search for the first whole chain
 * takes a damaged image for a whole one that begins later, and telling the
 * two apart takes the rules of dudozivo/search.h, more than a loader needs;
 * main.c searches with them when it is not told the base's length. 0 when
 * known_start lies past the end of the image. */
int loader_start(size_t length, size_t known_start, size_t* start);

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
