/* Reading a dudozivo image: walking its chain of entries, finding where the
 * chain begins, and looking an entry up by name and extension, over an
 * image in memory or over a function that reads it from storage.
 *
 * The whole reader is this header. It needs no heap, no I/O and no library
 * function, only <stddef.h> and <stdint.h>, so a loader on a device can use
 * it as it stands, from C (C89 or later) or C++, hosted or freestanding, on
 * CPUs whose int is 16 bits too. Integers are decoded byte by byte as
 * little-endian, whatever the host's byte order; no pointer into the image
 * needs any alignment.
 *
 * An image: base bytes, then entries, each a 44-byte header (magic
 * DUDOZIVO_ENTRY_MAGIC_NUM, a 32-byte name field, a 4-byte ext field, the
 * 32-bit size), `size` bytes of data and zero fill to a multiple of four,
 * and optionally a 44-byte end record (magic DUDOZIVO_END_MAGIC_NUM). Every
 * record is a multiple of four bytes long, so the fill counted from the
 * start of the entries (the end of the base) is the fill of `size` alone.
 * docs/image-format.md describes the format in full.
 *
 * Two readers share the format's rules:
 *  - in memory (dudozivo_walk_*, dudozivo_find_start, dudozivo_find_entry):
 *    the image is one pointer and a size_t length, entries point into it;
 *  - over a read function (dudozivo_read_*): offsets are 32-bit whatever
 *    size_t is, every header is read through the loader's function (a bank
 *    switch, an SPI command, a sector read) and the walk steps from header
 *    to header by the size alone, never touching the data;
 *  - the same with 64-bit offsets (dudozivo_read64_*), where <stdint.h>
 *    has uint64_t: for images past 4 GiB, and for hosts that read an image
 *    from a file in pieces instead of holding it whole.
 *
 * How the functions are compiled:
 *  - by default each is static, and inline where the compiler knows the
 *    keyword: a compiler that drops unused static functions builds only
 *    what a loader calls;
 *  - a compiler that emits every static function (cc65) builds them once:
 *    one translation unit defines DUDOZIVO_DEFINE before the #include (or
 *    only DUDOZIVO_DEFINE_MAPPED, DUDOZIVO_DEFINE_READ or DUDOZIVO_DEFINE_TEXT,
 *    one part each), and every other one defines DUDOZIVO_DECLARE and sees
 *    declarations. A part compiled into an object of its own, the objects
 *    kept in a library, costs a loader only when it calls into it.
 *
 * Images past 32-bit offsets: offsets and lengths in memory are size_t.
 * Every entry is under 2 GiB, but an image may be longer than 4 GiB, and
 * on a host whose size_t is 32 bits such an image cannot be handed over
 * whole. There, hand over a window of it instead: any slice that begins at
 * a record of the chain walks as a chain from offset 0 of the slice, so
 * offsets in the entries are relative to the window (add the window's
 * start, as a 64-bit number, for the image's offset). A walk that stops
 * with DUDOZIVO_STOP_SHORT_RECORD or DUDOZIVO_STOP_PAST_END at the window's
 * end means the window ends there, not the image: move the window to the
 * walk's offset and go on; a window of 2^31 + 88 bytes always holds the
 * next whole entry. The start search needs the whole image (its end ends
 * a chain); on such a host give the base's length.
 */
#ifndef DUDOZIVO_READER_H
#define DUDOZIVO_READER_H

#include <stddef.h>
#include <stdint.h>

#ifndef DUDOZIVO_INLINE
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define DUDOZIVO_INLINE inline
#elif defined(__GNUC__)
#define DUDOZIVO_INLINE __inline__
#else
#define DUDOZIVO_INLINE
#endif
#endif

#ifdef DUDOZIVO_DEFINE
#define DUDOZIVO_DEFINE_MAPPED
#define DUDOZIVO_DEFINE_READ
#define DUDOZIVO_DEFINE_TEXT
#endif
/* DUDOZIVO_API_ is the functions' linkage; DUDOZIVO_HAS_*_ says which
 * parts this translation unit compiles. */
#if defined(DUDOZIVO_DECLARE) || defined(DUDOZIVO_DEFINE_MAPPED) || defined(DUDOZIVO_DEFINE_READ) || \
    defined(DUDOZIVO_DEFINE_TEXT)
#define DUDOZIVO_API_ extern
#ifdef DUDOZIVO_DEFINE_MAPPED
#define DUDOZIVO_HAS_MAPPED_ 1
#endif
#ifdef DUDOZIVO_DEFINE_READ
#define DUDOZIVO_HAS_READ_ 1
#endif
#ifdef DUDOZIVO_DEFINE_TEXT
#define DUDOZIVO_HAS_TEXT_ 1
#endif
#else
#define DUDOZIVO_API_ static DUDOZIVO_INLINE
#define DUDOZIVO_HAS_MAPPED_ 1
#define DUDOZIVO_HAS_READ_ 1
#define DUDOZIVO_HAS_TEXT_ 1
#endif
/* The helpers both readers use: static wherever a reader is compiled. */
#if defined(DUDOZIVO_HAS_MAPPED_) || defined(DUDOZIVO_HAS_READ_)
#define DUDOZIVO_HAS_HELPERS_ 1
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The format, defined here once: the packer's writer takes these too.
 * Integers are unsigned 32-bit little-endian. */
#define DUDOZIVO_ENTRY_MAGIC_NUM 0x04174170u /* stored as 70 41 17 04 */
#define DUDOZIVO_END_MAGIC_NUM 0x41700417u   /* the halves swapped: stored as 17 04 70 41 */
#define DUDOZIVO_HEADER_SIZE 44u             /* an entry header, and the end record */
#define DUDOZIVO_MAGIC_OFFSET 0u
#define DUDOZIVO_NAME_OFFSET 4u
#define DUDOZIVO_NAME_FIELD 32u /* at most 31 bytes and a zero */
#define DUDOZIVO_EXT_OFFSET 36u
#define DUDOZIVO_EXT_FIELD 4u   /* at most 3 bytes and a zero */
#define DUDOZIVO_SIZE_OFFSET 40u
/* The first byte of each magic number as stored, where a scan looks first. */
#define DUDOZIVO_ENTRY_MAGIC_FIRST_BYTE ((unsigned char)(DUDOZIVO_ENTRY_MAGIC_NUM & 0xFFu))
#define DUDOZIVO_END_MAGIC_FIRST_BYTE ((unsigned char)(DUDOZIVO_END_MAGIC_NUM & 0xFFu))
/* Zero bytes that follow n bytes of data, so that the next record starts at
 * a multiple of four from the end of the base. */
#define DUDOZIVO_FILL(n) ((4u - (n) % 4u) % 4u)

/* Why a walk stopped. The first two are the clean ends of a chain; the others
 * name what is wrong with the record at the walk's offset. */
typedef enum dudozivo_stop {
    DUDOZIVO_WALKING = 0,        /* not stopped: an entry stands at the offset */
    DUDOZIVO_STOP_END_RECORD,    /* the end record stands at the offset */
    DUDOZIVO_STOP_END_OF_DATA,   /* the offset is the end of the image */
    DUDOZIVO_STOP_SHORT_RECORD,  /* fewer than 44 bytes left for a header or end record */
    DUDOZIVO_STOP_BAD_MAGIC,     /* neither magic number */
    DUDOZIVO_STOP_BAD_NAME,      /* no zero byte in the name field */
    DUDOZIVO_STOP_BAD_EXT,       /* no zero byte in the ext field */
    DUDOZIVO_STOP_ZERO_SIZE,     /* size 0 */
    DUDOZIVO_STOP_PAST_END       /* the data, or its fill, reaches past the end of the image */
} dudozivo_stop;

/* One entry, as pointers into the image. */
typedef struct dudozivo_entry {
    size_t offset;              /* of its header, from the image's first byte */
    const char* name;           /* the name field: zero-ended, at most 31 bytes */
    const char* ext;            /* the ext field: zero-ended, at most 3 bytes */
    uint32_t size;              /* length of the data, without fill */
    const unsigned char* data;  /* the size bytes of the file */
} dudozivo_entry;

/* A walk along the chain in memory. `offset` is where the next record
 * begins; once `stop` is no longer DUDOZIVO_WALKING it stays where the walk
 * stopped. */
typedef struct dudozivo_walk {
    const unsigned char* image;
    size_t length;
    size_t offset;
    dudozivo_stop stop;
} dudozivo_walk;

/* Reads n bytes of the image, from `offset` on, into buffer: nonzero when
 * all n were read, 0 when they cannot be (a failed read; the walk stops
 * there with DUDOZIVO_STOP_SHORT_RECORD). */
typedef int (*dudozivo_read_fn)(void* context, uint32_t offset, unsigned char* buffer, unsigned n);

/* A walk along the chain over a read function. The loader sets `read`,
 * `context` and `length` (the image's, or the storage's where the image
 * fills it to its end), then dudozivo_read_begin sets the rest. `offset` is
 * where the next record begins; once a step returns 0, `stop` says why and
 * `offset` stays where the walk stopped (further steps keep returning 0). */
typedef struct dudozivo_read_walk {
    dudozivo_read_fn read;
    void* context;
    uint32_t length;
    uint32_t offset;
    dudozivo_stop stop;
} dudozivo_read_walk;

/* One entry read through a read function: its header as read, zero-ended
 * name at header + DUDOZIVO_NAME_OFFSET and ext at header +
 * DUDOZIVO_EXT_OFFSET. Its data are the `size` bytes from offset +
 * DUDOZIVO_HEADER_SIZE on, which the loader reads itself. */
typedef struct dudozivo_read_entry {
    uint32_t offset; /* of its header, from the image's first byte */
    uint32_t size;   /* length of the data, without fill */
    unsigned char header[DUDOZIVO_HEADER_SIZE];
} dudozivo_read_entry;

/* The 64-bit offsets: only where the compiler has uint64_t (define
 * DUDOZIVO_NO_64 to leave them out). */
#if defined(UINT64_MAX) && !defined(DUDOZIVO_NO_64)
#define DUDOZIVO_HAS_64 1
#endif

#ifdef DUDOZIVO_HAS_64
/* As dudozivo_read_fn, with a 64-bit offset. */
typedef int (*dudozivo_read64_fn)(void* context, uint64_t offset, unsigned char* buffer, unsigned n);

/* As dudozivo_read_walk, with 64-bit offsets and length. */
typedef struct dudozivo_read64_walk {
    dudozivo_read64_fn read;
    void* context;
    uint64_t length;
    uint64_t offset;
    dudozivo_stop stop;
} dudozivo_read64_walk;

/* As dudozivo_read_entry, with a 64-bit offset. When a step returns 0
 * with the stop DUDOZIVO_STOP_BAD_MAGIC, BAD_NAME, BAD_EXT, ZERO_SIZE or
 * PAST_END, `header` holds the 44 bytes of the record it stopped at. */
typedef struct dudozivo_read64_entry {
    uint64_t offset;
    uint32_t size;
    unsigned char header[DUDOZIVO_HEADER_SIZE];
} dudozivo_read64_entry;
#endif

/* The functions; their comments stand at their definitions below. */
DUDOZIVO_API_ void dudozivo_walk_begin(dudozivo_walk* w, const unsigned char* image, size_t length, size_t start);
DUDOZIVO_API_ int dudozivo_walk_next(dudozivo_walk* w, dudozivo_entry* entry);
DUDOZIVO_API_ dudozivo_stop dudozivo_examine(const unsigned char* image, size_t length, size_t offset, size_t* next);
DUDOZIVO_API_ int dudozivo_is_end_record(const unsigned char* h);
DUDOZIVO_API_ int dudozivo_find_end_record(const unsigned char* image, size_t length, size_t* start);
DUDOZIVO_API_ int dudozivo_find_start(const unsigned char* image, size_t length, size_t* start);
DUDOZIVO_API_ int dudozivo_find_entry(const unsigned char* image, size_t length, size_t start, const char* name,
                                      const char* ext, dudozivo_entry* entry);
DUDOZIVO_API_ void dudozivo_read_begin(dudozivo_read_walk* w, uint32_t start);
DUDOZIVO_API_ int dudozivo_read_step(dudozivo_read_walk* w, dudozivo_read_entry* entry);
DUDOZIVO_API_ int dudozivo_read_find_entry(dudozivo_read_walk* w, const char* name, const char* ext,
                                           dudozivo_read_entry* entry);
#ifdef DUDOZIVO_HAS_64
DUDOZIVO_API_ dudozivo_stop dudozivo_examine_header(const unsigned char* h, uint64_t left, uint64_t* length);
DUDOZIVO_API_ void dudozivo_read64_begin(dudozivo_read64_walk* w, uint64_t start);
DUDOZIVO_API_ int dudozivo_read64_step(dudozivo_read64_walk* w, dudozivo_read64_entry* entry);
DUDOZIVO_API_ int dudozivo_read64_find_entry(dudozivo_read64_walk* w, const char* name, const char* ext,
                                             dudozivo_read64_entry* entry);
#endif
DUDOZIVO_API_ int dudozivo_stop_is_clean(dudozivo_stop stop);
DUDOZIVO_API_ const char* dudozivo_stop_text(dudozivo_stop stop);

/* Zero bytes that follow `size` bytes of data. */
#define dudozivo_fill_size(size) ((size_t)DUDOZIVO_FILL((uint32_t)(size)))

/* 1 for the two clean ends of a chain (dudozivo_stop_is_clean as a macro,
 * for the parts that must not call into another). */
#define DUDOZIVO_STOP_IS_CLEAN(stop) ((stop) == DUDOZIVO_STOP_END_RECORD || (stop) == DUDOZIVO_STOP_END_OF_DATA)

#ifdef DUDOZIVO_HAS_HELPERS_

/* The 32-bit little-endian number at p (in 16-bit halves, which 8-bit CPUs
 * take in fewer instructions; other compilers make it one load). */
static DUDOZIVO_INLINE uint32_t dudozivo_le32(const unsigned char* p) {
    return (uint32_t)((unsigned)p[2] | (unsigned)p[3] << 8) << 16 | ((unsigned)p[0] | (unsigned)p[1] << 8);
}

/* 1 when one of the n bytes (n > 0) of the field is zero. */
static DUDOZIVO_INLINE int dudozivo_field_has_zero(const unsigned char* field, unsigned char n) {
    unsigned char i = 0;
    do {
        if (field[i] == 0) return 1;
    } while (++i < n);
    return 0;
}

/* 1 when the zero-ended field of n bytes (n > 0) holds exactly the
 * zero-ended text (a null text counts as empty). */
static DUDOZIVO_INLINE int dudozivo_field_equals(const char* field, unsigned char n, const char* text) {
    unsigned char i = 0;
    if (text == NULL) text = "";
    do {
        if (field[i] != text[i]) return 0;
        if (text[i] == 0) return 1;
    } while (++i < n);
    return 0;
}

/* The rules for the 44 bytes of a record at h, its length aside, as
 * statements that return the stop from the function they stand in: the end
 * magic, an unknown magic, a field without its zero byte, size 0; after
 * them `size` holds the entry's size. Both walks expand them, so that each
 * compiles them into its own code (a shared function would cost the walk
 * in memory a call and a second read of the size). */
#define DUDOZIVO_RETURN_HEADER_STOP_(h, magic, size)                                                    \
    magic = dudozivo_le32(h);                                                                          \
    if (magic == DUDOZIVO_END_MAGIC_NUM) return DUDOZIVO_STOP_END_RECORD;                              \
    if (magic != DUDOZIVO_ENTRY_MAGIC_NUM) return DUDOZIVO_STOP_BAD_MAGIC;                             \
    if (!dudozivo_field_has_zero(h + DUDOZIVO_NAME_OFFSET, DUDOZIVO_NAME_FIELD)) return DUDOZIVO_STOP_BAD_NAME; \
    if (!dudozivo_field_has_zero(h + DUDOZIVO_EXT_OFFSET, DUDOZIVO_EXT_FIELD)) return DUDOZIVO_STOP_BAD_EXT;    \
    size = dudozivo_le32(h + DUDOZIVO_SIZE_OFFSET);                                                    \
    if (size == 0) return DUDOZIVO_STOP_ZERO_SIZE

#endif /* DUDOZIVO_HAS_HELPERS_ */

#ifdef DUDOZIVO_HAS_MAPPED_

/* What stands at `offset`: DUDOZIVO_WALKING for a well-formed entry, with
 * *next set to the offset of the record after it, or the reason the chain
 * ends there. Reads nothing outside image[0, length). */
DUDOZIVO_API_ dudozivo_stop dudozivo_examine(const unsigned char* image, size_t length, size_t offset,
                                             size_t* next) {
    const unsigned char* h;
    uint32_t magic, size;
    size_t left;
    if (offset == length) return DUDOZIVO_STOP_END_OF_DATA;
    if (offset > length || length - offset < DUDOZIVO_HEADER_SIZE) return DUDOZIVO_STOP_SHORT_RECORD;
    h = image + offset;
    DUDOZIVO_RETURN_HEADER_STOP_(h, magic, size);
    /* Compared by subtraction, so that no sum can wrap around. */
    left = length - offset - DUDOZIVO_HEADER_SIZE;
    if (size > left || dudozivo_fill_size(size) > left - size) return DUDOZIVO_STOP_PAST_END;
    *next = offset + DUDOZIVO_HEADER_SIZE + size + dudozivo_fill_size(size);
    return DUDOZIVO_WALKING;
}

/* Starts a walk at `start`, the offset of the first entry (the base's
 * length); nothing is read yet. */
DUDOZIVO_API_ void dudozivo_walk_begin(dudozivo_walk* w, const unsigned char* image, size_t length, size_t start) {
    w->image = image;
    w->length = length;
    w->offset = start;
    w->stop = DUDOZIVO_WALKING;
}

/* Hands out the entry at the walk's offset and moves past it: 1 with *entry
 * filled, or 0 once the walk has stopped (w->stop and w->offset then say
 * why and where; further calls keep returning 0). */
DUDOZIVO_API_ int dudozivo_walk_next(dudozivo_walk* w, dudozivo_entry* entry) {
    size_t next = 0;
    const unsigned char* h;
    if (w->stop != DUDOZIVO_WALKING) return 0;
    w->stop = dudozivo_examine(w->image, w->length, w->offset, &next);
    if (w->stop != DUDOZIVO_WALKING) return 0;
    h = w->image + w->offset;
    entry->offset = w->offset;
    entry->name = (const char*)(h + DUDOZIVO_NAME_OFFSET);
    entry->ext = (const char*)(h + DUDOZIVO_EXT_OFFSET);
    entry->size = dudozivo_le32(h + DUDOZIVO_SIZE_OFFSET);
    entry->data = h + DUDOZIVO_HEADER_SIZE;
    w->offset = next;
    return 1;
}

/* Moves *at along the chain it lies on until it reaches `target`, passes it,
 * or the chain ends; 1 when it came to stand exactly on `target`. */
static DUDOZIVO_INLINE int dudozivo_follow_to(const unsigned char* image, size_t length, size_t* at, size_t target) {
    size_t next = 0;
    while (*at < target && dudozivo_examine(image, length, *at, &next) == DUDOZIVO_WALKING) *at = next;
    return *at == target;
}

/* 1 when the 44 bytes at h are a whole end record: its magic and 40 zero
 * bytes, as the packer writes it. */
DUDOZIVO_API_ int dudozivo_is_end_record(const unsigned char* h) {
    size_t i;
    if (dudozivo_le32(h) != DUDOZIVO_END_MAGIC_NUM) return 0;
    for (i = 4; i < DUDOZIVO_HEADER_SIZE; ++i) {
        if (h[i] != 0) return 0;
    }
    return 1;
}

/* The first whole end record: where the chain of an image without entries
 * begins. Returns 1 with *start set, or 0. */
DUDOZIVO_API_ int dudozivo_find_end_record(const unsigned char* image, size_t length, size_t* start) {
    size_t o;
    for (o = 0; length >= DUDOZIVO_HEADER_SIZE && o <= length - DUDOZIVO_HEADER_SIZE; ++o) {
        if (dudozivo_is_end_record(image + o)) {
            *start = o;
            return 1;
        }
    }
    return 0;
}

/* Broken chains that the start search remembers. */
#define DUDOZIVO_SEARCH_CHAINS 4

/* Finds where the entries begin when the base's length is not known: the
 * first offset at which an entry (magic DUDOZIVO_ENTRY_MAGIC_NUM) stands
 * whose chain walks cleanly to an end record or to the end of the image, so
 * that magic bytes inside the base are not taken for an entry. An image
 * without any entry is taken to begin at its first end record whose 40
 * bytes after the magic are all zero. Returns 1 with *start set, or 0.
 *
 * Cost: one pass over the bytes for the magic number, plus the walks from
 * the candidates. A candidate that lies on, or whose chain runs into, one of
 * the last DUDOZIVO_SEARCH_CHAINS chains found broken is given up at once,
 * so a base holding up to that many interleaved runs of headers (an older
 * image, a cut one) costs O(length). Only bases contrived with more
 * interleaved runs cost more, at worst O(length^2 / 192) steps;
 * dudozivo_find_start_marked (search.h, with the damage rules) is linear
 * for every image, with memory. */
DUDOZIVO_API_ int dudozivo_find_start(const unsigned char* image, size_t length, size_t* start) {
    size_t broken[DUDOZIVO_SEARCH_CHAINS];
    size_t copy[DUDOZIVO_SEARCH_CHAINS];
    int used[DUDOZIVO_SEARCH_CHAINS];
    size_t o, w, next = 0;
    int k, skip, joined, slot = 0;
    dudozivo_stop stop;
    for (k = 0; k < DUDOZIVO_SEARCH_CHAINS; ++k) used[k] = 0, broken[k] = 0, copy[k] = 0;

    for (o = 0; length >= DUDOZIVO_HEADER_SIZE && o <= length - DUDOZIVO_HEADER_SIZE; ++o) {
        if (image[o] != DUDOZIVO_ENTRY_MAGIC_FIRST_BYTE || dudozivo_le32(image + o) != DUDOZIVO_ENTRY_MAGIC_NUM) continue;
        skip = 0;
        for (k = 0; k < DUDOZIVO_SEARCH_CHAINS; ++k) {
            if (!used[k]) continue;
            if (dudozivo_follow_to(image, length, &broken[k], o)) skip = 1;
            else if (broken[k] < o) used[k] = 0; /* that chain ended before o */
        }
        if (skip) continue;
        for (k = 0; k < DUDOZIVO_SEARCH_CHAINS; ++k) copy[k] = broken[k];

        w = o;
        for (;;) {
            stop = dudozivo_examine(image, length, w, &next);
            if (DUDOZIVO_STOP_IS_CLEAN(stop)) {
                *start = o;
                return 1;
            }
            if (stop != DUDOZIVO_WALKING) break;
            w = next;
            joined = 0;
            for (k = 0; k < DUDOZIVO_SEARCH_CHAINS && !joined; ++k) {
                if (used[k] && dudozivo_follow_to(image, length, &copy[k], w)) joined = 1;
            }
            if (joined) break;
        }
        /* The chain from o is broken: remember it, in a free slot if any. */
        for (k = 0; k < DUDOZIVO_SEARCH_CHAINS; ++k) {
            if (!used[k]) {
                slot = k;
                break;
            }
        }
        broken[slot] = o;
        used[slot] = 1;
        slot = (slot + 1) % DUDOZIVO_SEARCH_CHAINS;
    }

    return dudozivo_find_end_record(image, length, start);
}

/* Looks up the first entry with this name and extension (exact bytes; an
 * empty or null ext for none), walking from `start`. Returns 1 with *entry
 * filled, or 0 when the chain ends, cleanly or not, without such an entry. */
DUDOZIVO_API_ int dudozivo_find_entry(const unsigned char* image, size_t length, size_t start, const char* name,
                                      const char* ext, dudozivo_entry* entry) {
    dudozivo_walk w;
    dudozivo_walk_begin(&w, image, length, start);
    while (dudozivo_walk_next(&w, entry)) {
        if (dudozivo_field_equals(entry->name, DUDOZIVO_NAME_FIELD, name) &&
            dudozivo_field_equals(entry->ext, DUDOZIVO_EXT_FIELD, ext)) {
            return 1;
        }
    }
    return 0;
}

#endif /* DUDOZIVO_HAS_MAPPED_ */

#ifdef DUDOZIVO_HAS_READ_

/* Starts a walk over a read function at `start`, the offset of the first
 * entry (the base's length): the loader has set `read`, `context` and
 * `length` already. Nothing is read yet. */
DUDOZIVO_API_ void dudozivo_read_begin(dudozivo_read_walk* w, uint32_t start) {
    w->offset = start;
    w->stop = start > w->length ? DUDOZIVO_STOP_SHORT_RECORD : DUDOZIVO_WALKING;
}

/* What stands at the walk's offset, read into entry->header: as
 * dudozivo_examine, with the walk moved past a well-formed entry. */
static DUDOZIVO_INLINE dudozivo_stop dudozivo_read_examine(dudozivo_read_walk* w, dudozivo_read_entry* entry) {
    const unsigned char* h = entry->header;
    uint32_t left, magic, size;
    left = w->length - w->offset; /* the walk's offset never passes the length */
    if (left < DUDOZIVO_HEADER_SIZE) {
        return (unsigned char)left == 0 ? DUDOZIVO_STOP_END_OF_DATA : DUDOZIVO_STOP_SHORT_RECORD;
    }
    if (!w->read(w->context, w->offset, entry->header, DUDOZIVO_HEADER_SIZE)) return DUDOZIVO_STOP_SHORT_RECORD;
    DUDOZIVO_RETURN_HEADER_STOP_(h, magic, size);
    /* The data and their fill must fit; a size that fits leaves room for
     * its fill to be added without wrapping around. */
    left -= DUDOZIVO_HEADER_SIZE;
    if (size > left) return DUDOZIVO_STOP_PAST_END;
    entry->size = size;
    size += DUDOZIVO_FILL((unsigned char)size); /* the fill of the low byte is the fill of the size */
    if (size > left) return DUDOZIVO_STOP_PAST_END;
    entry->offset = w->offset;
    w->offset += DUDOZIVO_HEADER_SIZE + size;
    return DUDOZIVO_WALKING;
}

/* Reads the header at the walk's offset and moves past its entry, by its
 * size alone: 1 with *entry filled, or 0 with w->stop set to why the chain
 * ends there (the stops of dudozivo_examine, for the same bytes; a stopped
 * walk stays stopped). */
DUDOZIVO_API_ int dudozivo_read_step(dudozivo_read_walk* w, dudozivo_read_entry* entry) {
    if (w->stop != DUDOZIVO_WALKING) return 0;
    return (w->stop = dudozivo_read_examine(w, entry)) == DUDOZIVO_WALKING;
}

/* Looks up the first entry with this name and extension (exact bytes; an
 * empty or null ext for none), stepping from the walk's offset. Returns 1
 * with *entry filled, or 0 when the chain ends, cleanly or not, without
 * such an entry (w->stop says how). */
DUDOZIVO_API_ int dudozivo_read_find_entry(dudozivo_read_walk* w, const char* name, const char* ext,
                                           dudozivo_read_entry* entry) {
    while (dudozivo_read_step(w, entry)) {
        if (dudozivo_field_equals((const char*)entry->header + DUDOZIVO_NAME_OFFSET, DUDOZIVO_NAME_FIELD, name) &&
            dudozivo_field_equals((const char*)entry->header + DUDOZIVO_EXT_OFFSET, DUDOZIVO_EXT_FIELD, ext)) {
            return 1;
        }
    }
    return 0;
}

#ifdef DUDOZIVO_HAS_64

/* What the record whose 44 bytes stand at h says, `left` bytes (at least
 * 44) before the end of the image: as dudozivo_examine, with *length set to
 * the length of a well-formed entry's record (header, data and fill). */
DUDOZIVO_API_ dudozivo_stop dudozivo_examine_header(const unsigned char* h, uint64_t left, uint64_t* length) {
    uint32_t magic, size;
    DUDOZIVO_RETURN_HEADER_STOP_(h, magic, size);
    left -= DUDOZIVO_HEADER_SIZE;
    if (size > left || dudozivo_fill_size(size) > left - size) return DUDOZIVO_STOP_PAST_END;
    *length = DUDOZIVO_HEADER_SIZE + (uint64_t)size + dudozivo_fill_size(size);
    return DUDOZIVO_WALKING;
}

/* As dudozivo_read_begin. */
DUDOZIVO_API_ void dudozivo_read64_begin(dudozivo_read64_walk* w, uint64_t start) {
    w->offset = start;
    w->stop = start > w->length ? DUDOZIVO_STOP_SHORT_RECORD : DUDOZIVO_WALKING;
}

/* As dudozivo_read_step: 1 with *entry filled, or 0 with w->stop set. */
DUDOZIVO_API_ int dudozivo_read64_step(dudozivo_read64_walk* w, dudozivo_read64_entry* entry) {
    uint64_t left, length = 0;
    if (w->stop != DUDOZIVO_WALKING) return 0;
    left = w->length - w->offset;
    if (left < DUDOZIVO_HEADER_SIZE) {
        w->stop = left == 0 ? DUDOZIVO_STOP_END_OF_DATA : DUDOZIVO_STOP_SHORT_RECORD;
        return 0;
    }
    if (!w->read(w->context, w->offset, entry->header, DUDOZIVO_HEADER_SIZE)) {
        w->stop = DUDOZIVO_STOP_SHORT_RECORD;
        return 0;
    }
    w->stop = dudozivo_examine_header(entry->header, left, &length);
    if (w->stop != DUDOZIVO_WALKING) return 0;
    entry->offset = w->offset;
    entry->size = dudozivo_le32(entry->header + DUDOZIVO_SIZE_OFFSET);
    w->offset += length;
    return 1;
}

/* As dudozivo_read_find_entry. */
DUDOZIVO_API_ int dudozivo_read64_find_entry(dudozivo_read64_walk* w, const char* name, const char* ext,
                                             dudozivo_read64_entry* entry) {
    while (dudozivo_read64_step(w, entry)) {
        if (dudozivo_field_equals((const char*)entry->header + DUDOZIVO_NAME_OFFSET, DUDOZIVO_NAME_FIELD, name) &&
            dudozivo_field_equals((const char*)entry->header + DUDOZIVO_EXT_OFFSET, DUDOZIVO_EXT_FIELD, ext)) {
            return 1;
        }
    }
    return 0;
}

#endif /* DUDOZIVO_HAS_64 */

#endif /* DUDOZIVO_HAS_READ_ */

#ifdef DUDOZIVO_HAS_TEXT_

/* 1 for the two clean ends of a chain. */
DUDOZIVO_API_ int dudozivo_stop_is_clean(dudozivo_stop stop) { return DUDOZIVO_STOP_IS_CLEAN(stop); }

/* A short English text for a stop reason. */
DUDOZIVO_API_ const char* dudozivo_stop_text(dudozivo_stop stop) {
    switch (stop) {
        case DUDOZIVO_WALKING: return "entry";
        case DUDOZIVO_STOP_END_RECORD: return "end record";
        case DUDOZIVO_STOP_END_OF_DATA: return "end of the image";
        case DUDOZIVO_STOP_SHORT_RECORD: return "record cut short";
        case DUDOZIVO_STOP_BAD_MAGIC: return "unknown magic number";
        case DUDOZIVO_STOP_BAD_NAME: return "name without a zero byte";
        case DUDOZIVO_STOP_BAD_EXT: return "extension without a zero byte";
        case DUDOZIVO_STOP_ZERO_SIZE: return "entry of size 0";
        case DUDOZIVO_STOP_PAST_END: return "entry reaches past the end of the image";
    }
    return "unknown stop";
}

#endif /* DUDOZIVO_HAS_TEXT_ */

#ifdef __cplusplus
}
#endif

#endif /* DUDOZIVO_READER_H */
