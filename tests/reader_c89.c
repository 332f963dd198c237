/* The reader's functions defined once, in C89: the one file of a loader's
 * build that defines DUDOZIVO_DEFINE (see reader_c89_use.c). */
#define DUDOZIVO_DEFINE
#include "image/reader.h"
