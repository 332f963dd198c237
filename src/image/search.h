/* The start search with its damage rules: where a chain begins when the
 * base's length is not known, and whether the image is damaged before it.
 * The lister builds its bounded search over a mapped file on these same
 * functions; a loader with memory to spare may use them too. A device
 * loader needs only reader.h, which this header includes: it holds the
 * walk, the lookup and the plain start search.
 *
 * The search's walks and damage rules also come over reader.h's 64-bit
 * read function (dudozivo_walk_marked64, dudozivo_damage_at64), for an
 * image read from storage in pieces.
 *
 * Like reader.h: C or C++, no heap, no I/O, no library function; it takes
 * reader.h's functions as static ones (reader.h's default), and holds
 * more than a small device's loader needs. docs/image-format.md describes
 * the rules.
 */
#ifndef DUDOZIVO_SEARCH_H
#define DUDOZIVO_SEARCH_H

#include "reader.h"

#if !defined(DUDOZIVO_HAS_MAPPED_) || !defined(DUDOZIVO_HAS_TEXT_)
#error "search.h needs reader.h's reader in memory and its texts compiled here: include it without DUDOZIVO_DECLARE"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Marks of records known to lead to a broken end of a chain, kept by the
 * caller: a bit per offset in memory (dudozivo_find_start_marked), or
 * anything else that answers the same two questions. A mark only says that
 * a walk from there need not be made again, so a mark that is lost costs
 * time, never a wrong answer. */
typedef struct dudozivo_marks {
    void* context;
    int (*marked)(void* context, size_t at); /* 1 when `at` was marked */
    void (*mark)(void* context, size_t at);
} dudozivo_marks;

/* Walks the chain from the candidate at o: 1 when it walks cleanly to its
 * end. Otherwise 0, with every record of it marked, from o up to where it
 * broke or ran into a record marked before; a later walk that reaches any
 * of them is given up, so no record is walked over twice. */
static DUDOZIVO_INLINE int dudozivo_walk_marked(const unsigned char* image, size_t length, size_t o,
                                       const dudozivo_marks* marks) {
    size_t w = o, next = 0;
    dudozivo_stop stop;
    for (;;) {
        if (marks->marked(marks->context, w)) break;
        stop = dudozivo_examine(image, length, w, &next);
        if (DUDOZIVO_STOP_IS_CLEAN(stop)) return 1;
        if (stop != DUDOZIVO_WALKING) break;
        w = next;
    }
    for (next = o; next < w;) {
        marks->mark(marks->context, next);
        if (dudozivo_examine(image, length, next, &next) != DUDOZIVO_WALKING) break;
    }
    marks->mark(marks->context, w);
    return 0;
}

/* Bytes of the scratch memory that dudozivo_find_start_marked needs for an
 * image of n bytes: one bit per offset. */
#define DUDOZIVO_MARKS_SIZE(n) ((n) / 8u + 1u)

static DUDOZIVO_INLINE int dudozivo_bit_marked(void* bits, size_t at) {
    return (((const unsigned char*)bits)[at / 8u] & (1u << (at % 8u))) != 0;
}
static DUDOZIVO_INLINE void dudozivo_bit_mark(void* bits, size_t at) {
    unsigned char* b = (unsigned char*)bits;
    b[at / 8u] = (unsigned char)(b[at / 8u] | (1u << (at % 8u)));
}

/* The same search as dudozivo_find_start, in time linear in the length
 * whatever the image holds, for callers that can spare the memory: `marks`
 * holds DUDOZIVO_MARKS_SIZE(length) bytes, all zero, one bit per offset for
 * dudozivo_walk_marked. */
static DUDOZIVO_INLINE int dudozivo_find_start_marked(const unsigned char* image, size_t length, unsigned char* marks,
                                             size_t* start) {
    dudozivo_marks m;
    size_t o;
    m.context = marks;
    m.marked = dudozivo_bit_marked;
    m.mark = dudozivo_bit_mark;
    for (o = 0; length >= DUDOZIVO_HEADER_SIZE && o <= length - DUDOZIVO_HEADER_SIZE; ++o) {
        if (image[o] != DUDOZIVO_ENTRY_MAGIC_FIRST_BYTE || dudozivo_le32(image + o) != DUDOZIVO_ENTRY_MAGIC_NUM) continue;
        if (dudozivo_walk_marked(image, length, o, &m)) {
            *start = o;
            return 1;
        }
    }
    return dudozivo_find_end_record(image, length, start);
}

/* How a record before the clean start is linked to the chain; see
 * dudozivo_find_damage. */
typedef enum dudozivo_link {
    DUDOZIVO_LINK_NONE = 0,     /* nothing before the clean start is linked */
    DUDOZIVO_LINK_NEXT_RECORD,  /* a whole entry whose next record begins with a magic number */
    DUDOZIVO_LINK_LEADS_ON,     /* a header whose size leads exactly to the clean start, or to a record */
    DUDOZIVO_LINK_STRANDED,     /* an entry header in the packer's shape, a multiple of four before the clean start */
    DUDOZIVO_LINK_CUT           /* no clean start: an entry header whose chain the end of the image cuts */
} dudozivo_link;

/* What the start search found. `start` is where a walk should begin: the
 * clean start for a whole image, or the record linked to the chain when
 * `damage` is not DUDOZIVO_LINK_NONE; a walk from that record stops at the
 * damaged record. */
typedef struct dudozivo_search {
    size_t start;
    size_t clean;         /* the first offset whose chain walks cleanly; the length when none */
    int found;            /* 1 when such an offset was found */
    dudozivo_link damage; /* how the record at `start` is linked, or DUDOZIVO_LINK_NONE */
} dudozivo_search;

/* 1 when the field is as the packer writes it: some bytes, then only zero
 * bytes to the end of the field, at least one of them. */
static DUDOZIVO_INLINE int dudozivo_field_packed(const unsigned char* field, size_t n) {
    size_t i = 0;
    while (i < n && field[i] != 0) ++i;
    if (i == n) return 0;
    for (; i < n; ++i) {
        if (field[i] != 0) return 0;
    }
    return 1;
}

/* 1 when the 44 bytes at h hold a name and ext field as the packer writes
 * them, not both empty. Code does not look like this: a literal pool holds
 * each constant once, so it has no run of zero bytes to the end of a field
 * behind every small constant. */
static DUDOZIVO_INLINE int dudozivo_header_packed(const unsigned char* h) {
    return dudozivo_field_packed(h + DUDOZIVO_NAME_OFFSET, DUDOZIVO_NAME_FIELD) && dudozivo_field_packed(h + DUDOZIVO_EXT_OFFSET, DUDOZIVO_EXT_FIELD) &&
           (h[DUDOZIVO_NAME_OFFSET] != 0 || h[DUDOZIVO_EXT_OFFSET] != 0);
}

/* 1 when the header at h reads like one the packer wrote for a file: both
 * fields in the packer's shape, no control byte in them, and at least three
 * bytes of name and extension together. The entry magic followed by one
 * small constant and zero padding (the end of a literal pool before zero
 * fill) has the shape, but not a name: one or two bytes, often control
 * bytes. */
static DUDOZIVO_INLINE int dudozivo_header_named(const unsigned char* h) {
    size_t i, bytes = 0;
    if (!dudozivo_header_packed(h)) return 0;
    for (i = DUDOZIVO_NAME_OFFSET; i < DUDOZIVO_SIZE_OFFSET; ++i) {
        if (h[i] == 0) continue;
        if (h[i] < 0x20 || h[i] == 0x7F) return 0;
        ++bytes;
    }
    return bytes >= 3;
}

/* Where the record after a header at `offset` would begin, judged by its
 * size alone (its magic and fields are not looked at): 1 with *next set when
 * the size is not 0 and the data and fill fit in the image. */
static DUDOZIVO_INLINE int dudozivo_size_leads(const unsigned char* image, size_t length, size_t offset, size_t* next) {
    uint32_t size;
    size_t left;
    if (offset > length || length - offset < DUDOZIVO_HEADER_SIZE) return 0;
    size = dudozivo_le32(image + offset + DUDOZIVO_SIZE_OFFSET);
    left = length - offset - DUDOZIVO_HEADER_SIZE;
    if (size == 0 || size > left || dudozivo_fill_size(size) > left - size) return 0;
    *next = offset + DUDOZIVO_HEADER_SIZE + size + dudozivo_fill_size(size);
    return 1;
}

/* 1 when at least four bytes stand at `at` and they are either magic number. */
static DUDOZIVO_INLINE int dudozivo_magic_at(const unsigned char* image, size_t length, size_t at) {
    uint32_t magic;
    if (at > length || length - at < 4) return 0;
    magic = dudozivo_le32(image + at);
    return magic == DUDOZIVO_ENTRY_MAGIC_NUM || magic == DUDOZIVO_END_MAGIC_NUM;
}

/* 1 when the size of the header at `offset` leads exactly to `clean` or to
 * a record: either magic number (of a record that may be cut short), or a
 * header before `clean` whose magic is damaged, that reads like the
 * packer's (dudozivo_header_named) and whose size leads exactly to `clean`. */
static DUDOZIVO_INLINE int dudozivo_leads_on(const unsigned char* image, size_t length, size_t clean, size_t offset) {
    size_t next = 0, after = 0;
    if (!dudozivo_size_leads(image, length, offset, &next)) return 0;
    if (next == clean || dudozivo_magic_at(image, length, next)) return 1;
    return next < clean && clean - next >= DUDOZIVO_HEADER_SIZE && dudozivo_size_leads(image, length, next, &after) &&
           after == clean && dudozivo_header_named(image + next);
}

/* Looks for evidence that the image is damaged before `clean`, the first
 * offset whose chain walks cleanly (`found` 1), or the image's length when
 * no offset does (`found` 0). A record at p < clean is linked to the chain
 * when
 *  - NEXT_RECORD: p holds a whole entry whose size leads on (see
 *    dudozivo_leads_on) to a record: two linked records, whose chain then
 *    breaks (every chain from before `clean` does);
 *  - LEADS_ON: p holds the entry magic (its fields may be faulty) and its
 *    size leads on, exactly to `clean` or to a record; or p holds an
 *    unknown magic, a name and extension as the packer writes them
 *    (dudozivo_header_named), and its size leads exactly to `clean`;
 *  - STRANDED: p holds the entry magic, a name and extension as the packer
 *    writes them (dudozivo_header_named), a size of 0 or one that reaches
 *    past the end of the image, and stands a multiple of four bytes, at
 *    least 48, before `clean`: the packer's own header whose size is
 *    damaged;
 *  - CUT (only when nothing walks cleanly): p holds the entry magic and
 *    fewer than 44 bytes are left, or a name and extension as the packer
 *    writes them and its data, or the record after it, is cut by the end
 *    of the image.
 * Only records that lie wholly before `clean` count. A lone well-formed
 * header that only leads into bytes that are no record is not linked: a base's code holds the magic numbers, often in a literal
 * pool followed by small constants. Returns the link of the
 * first linked offset, with *at set, or DUDOZIVO_LINK_NONE. One pass over
 * the offsets, a bounded amount of work at each. */
static DUDOZIVO_INLINE dudozivo_link dudozivo_find_damage_in(const unsigned char* image, size_t length, size_t clean,
                                                    int found, size_t from, size_t to, size_t* at);
static DUDOZIVO_INLINE dudozivo_link dudozivo_find_damage(const unsigned char* image, size_t length, size_t clean, int found,
                                                 size_t* at) {
    return dudozivo_find_damage_in(image, length, clean, found, 0, clean, at);
}

/* dudozivo_find_damage for the offsets in [from, to) only (to at most
 * `clean`): the same pass taken a stretch at a time, so that a caller can
 * give back the pages behind each stretch; the stretches in order give the
 * same first link as the whole pass. */
static DUDOZIVO_INLINE dudozivo_link dudozivo_find_damage_in(const unsigned char* image, size_t length, size_t clean,
                                                    int found, size_t from, size_t to, size_t* at) {
    size_t p, after = 0;
    int entry, named;
    dudozivo_stop stop;
    dudozivo_link link;
    for (p = from; p < to && p < clean && length - p >= 4; ++p) {
        entry = dudozivo_le32(image + p) == DUDOZIVO_ENTRY_MAGIC_NUM;
        link = DUDOZIVO_LINK_NONE;
        if (clean - p < DUDOZIVO_HEADER_SIZE) {
            /* A record of the chain lies wholly before the clean start; only
             * the end of the image may cut one. */
            if (entry && !found && length - p < DUDOZIVO_HEADER_SIZE) link = DUDOZIVO_LINK_CUT;
        } else if (!entry) {
            /* The size is read first: most offsets are passed over on it alone.
             * The end magic is no damaged entry magic: a walk from it ends
             * cleanly, so it can be no evidence of a broken chain. */
            if (dudozivo_size_leads(image, length, p, &after) && after == clean && dudozivo_header_named(image + p) &&
                dudozivo_le32(image + p) != DUDOZIVO_END_MAGIC_NUM) {
                link = DUDOZIVO_LINK_LEADS_ON;
            }
        } else {
            stop = dudozivo_examine(image, length, p, &after);
            named = dudozivo_header_named(image + p);
            if (stop == DUDOZIVO_STOP_BAD_NAME || stop == DUDOZIVO_STOP_BAD_EXT) {
                /* A field lost its zero byte; the size still says where the
                 * next record begins. */
                if (dudozivo_size_leads(image, length, p, &after) && after == clean) link = DUDOZIVO_LINK_LEADS_ON;
            } else if (!named) {
                /* The magic among constants: what a base's code holds. */
            } else if (stop == DUDOZIVO_WALKING) {
                if (dudozivo_leads_on(image, length, clean, p)) {
                    link = DUDOZIVO_LINK_NEXT_RECORD;
                } else if (!found && length - after < DUDOZIVO_HEADER_SIZE) {
                    link = DUDOZIVO_LINK_CUT;
                }
            } else if (clean - p >= DUDOZIVO_HEADER_SIZE + 4u && (clean - p) % 4u == 0) {
                link = DUDOZIVO_LINK_STRANDED; /* size 0, or past the end */
            } else if (!found && stop == DUDOZIVO_STOP_PAST_END) {
                link = DUDOZIVO_LINK_CUT;
            }
        }
        if (link != DUDOZIVO_LINK_NONE) {
            *at = p;
            return link;
        }
    }
    return DUDOZIVO_LINK_NONE;
}

/* The last whole end record (dudozivo_is_end_record): 1 with *at set, or 0. */
static DUDOZIVO_INLINE int dudozivo_find_last_end_record(const unsigned char* image, size_t length, size_t* at) {
    size_t o;
    if (length < DUDOZIVO_HEADER_SIZE) return 0;
    for (o = length - DUDOZIVO_HEADER_SIZE + 1; o-- > 0;) {
        if (dudozivo_is_end_record(image + o)) {
            *at = o;
            return 1;
        }
    }
    return 0;
}

/* The passes of the start search with its damage finding, as a caller
 * makes them over its image: dudozivo_search_start's over an image in
 * memory, the lister's a piece of a mapped file at a time. Each gives what
 * the function of the same name here gives. */
typedef struct dudozivo_search_passes {
    void* context;
    int (*find_clean)(void* context, size_t* start); /* dudozivo_find_start(_marked) */
    dudozivo_link (*find_damage)(void* context, size_t clean, int found, size_t* at);
    int (*find_last_end_record)(void* context, size_t* at);
} dudozivo_search_passes;

/* The start search with a finding on damage: the clean start, then
 * dudozivo_find_damage before it. When no entry walks cleanly and the clean
 * start is an end record, that record may be one a base holds (the end
 * magic before zero fill), so damage is also looked for before the last
 * whole end record and before the end of the image, as if nothing had been
 * found. Returns 1 when `result->start` is where a walk should begin: a
 * whole chain (damage DUDOZIVO_LINK_NONE) or a damaged one; 0 when the
 * image holds neither. */
static DUDOZIVO_INLINE int dudozivo_search_by(const unsigned char* image, size_t length, const dudozivo_search_passes* passes,
                                     dudozivo_search* result) {
    size_t clean = length, last = 0;
    const int found = passes->find_clean(passes->context, &clean);
    result->found = found != 0;
    result->clean = found ? clean : length;
    result->start = result->clean;
    result->damage = passes->find_damage(passes->context, result->clean, result->found, &result->start);
    if (found && result->damage == DUDOZIVO_LINK_NONE && dudozivo_le32(image + clean) == DUDOZIVO_END_MAGIC_NUM) {
        if (passes->find_last_end_record(passes->context, &last) && last != clean) {
            result->damage = passes->find_damage(passes->context, last, 1, &result->start);
        }
        if (result->damage == DUDOZIVO_LINK_NONE) {
            result->damage = passes->find_damage(passes->context, length, 0, &result->start);
        }
        if (result->damage == DUDOZIVO_LINK_NONE) result->start = clean;
    }
    return result->found || result->damage != DUDOZIVO_LINK_NONE;
}

/* An image in memory, for dudozivo_search_start's passes. */
typedef struct dudozivo_search_image {
    const unsigned char* image;
    size_t length;
    unsigned char* marks;
} dudozivo_search_image;

static DUDOZIVO_INLINE int dudozivo_search_image_clean(void* context, size_t* start) {
    const dudozivo_search_image* s = (const dudozivo_search_image*)context;
    return s->marks != NULL ? dudozivo_find_start_marked(s->image, s->length, s->marks, start)
                            : dudozivo_find_start(s->image, s->length, start);
}
static DUDOZIVO_INLINE dudozivo_link dudozivo_search_image_damage(void* context, size_t clean, int found, size_t* at) {
    const dudozivo_search_image* s = (const dudozivo_search_image*)context;
    return dudozivo_find_damage(s->image, s->length, clean, found, at);
}
static DUDOZIVO_INLINE int dudozivo_search_image_last_end(void* context, size_t* at) {
    const dudozivo_search_image* s = (const dudozivo_search_image*)context;
    return dudozivo_find_last_end_record(s->image, s->length, at);
}

/* dudozivo_search_by over an image in memory: the clean start as
 * dudozivo_find_start gives it (with `marks`, DUDOZIVO_MARKS_SIZE(length)
 * zero bytes, as dudozivo_find_start_marked does; `marks` may be NULL).
 * Linear in the length with `marks`; without them as dudozivo_find_start,
 * plus three passes at most. */
static DUDOZIVO_INLINE int dudozivo_search_start(const unsigned char* image, size_t length, unsigned char* marks,
                                        dudozivo_search* result) {
    dudozivo_search_image s;
    dudozivo_search_passes passes;
    s.image = image;
    s.length = length;
    s.marks = marks;
    passes.context = &s;
    passes.find_clean = dudozivo_search_image_clean;
    passes.find_damage = dudozivo_search_image_damage;
    passes.find_last_end_record = dudozivo_search_image_last_end;
    return dudozivo_search_by(image, length, &passes, result);
}

#ifdef DUDOZIVO_HAS_64

/* The same rules over a read function with 64-bit offsets (reader.h's
 * dudozivo_read64_fn), for an image that is read from storage in pieces
 * instead of lying whole in memory: a read that fails is taken as bytes
 * that are no record. */

/* As dudozivo_marks, with 64-bit offsets. */
typedef struct dudozivo_marks64 {
    void* context;
    int (*marked)(void* context, uint64_t at);
    void (*mark)(void* context, uint64_t at);
} dudozivo_marks64;

/* As dudozivo_examine, reading the record through `read`. */
static DUDOZIVO_INLINE dudozivo_stop dudozivo_examine64(dudozivo_read64_fn read, void* context, uint64_t length,
                                                        uint64_t offset, uint64_t* next) {
    unsigned char h[DUDOZIVO_HEADER_SIZE];
    uint64_t n = 0;
    dudozivo_stop stop;
    if (offset == length) return DUDOZIVO_STOP_END_OF_DATA;
    if (offset > length || length - offset < DUDOZIVO_HEADER_SIZE) return DUDOZIVO_STOP_SHORT_RECORD;
    if (!read(context, offset, h, DUDOZIVO_HEADER_SIZE)) return DUDOZIVO_STOP_SHORT_RECORD;
    stop = dudozivo_examine_header(h, length - offset, &n);
    if (stop == DUDOZIVO_WALKING) *next = offset + n;
    return stop;
}

/* As dudozivo_walk_marked. */
static DUDOZIVO_INLINE int dudozivo_walk_marked64(dudozivo_read64_fn read, void* context, uint64_t length, uint64_t o,
                                                  const dudozivo_marks64* marks) {
    uint64_t w = o, next = 0;
    dudozivo_stop stop;
    for (;;) {
        if (marks->marked(marks->context, w)) break;
        stop = dudozivo_examine64(read, context, length, w, &next);
        if (DUDOZIVO_STOP_IS_CLEAN(stop)) return 1;
        if (stop != DUDOZIVO_WALKING) break;
        w = next;
    }
    for (next = o; next < w;) {
        marks->mark(marks->context, next);
        if (dudozivo_examine64(read, context, length, next, &next) != DUDOZIVO_WALKING) break;
    }
    marks->mark(marks->context, w);
    return 0;
}

/* As dudozivo_size_leads, for the 44 bytes h of a header `left` bytes
 * before the image's end: *length is the record's length. */
static DUDOZIVO_INLINE int dudozivo_size_leads64(const unsigned char* h, uint64_t left, uint64_t* length) {
    uint32_t size;
    if (left < DUDOZIVO_HEADER_SIZE) return 0;
    size = dudozivo_le32(h + DUDOZIVO_SIZE_OFFSET);
    left -= DUDOZIVO_HEADER_SIZE;
    if (size == 0 || size > left || dudozivo_fill_size(size) > left - size) return 0;
    *length = DUDOZIVO_HEADER_SIZE + (uint64_t)size + dudozivo_fill_size(size);
    return 1;
}

/* As dudozivo_leads_on, for the header h at `offset`. */
static DUDOZIVO_INLINE int dudozivo_leads_on64(dudozivo_read64_fn read, void* context, uint64_t length, uint64_t clean,
                                               uint64_t offset, const unsigned char* h) {
    unsigned char n[DUDOZIVO_HEADER_SIZE];
    uint64_t next, len = 0;
    uint32_t magic;
    if (!dudozivo_size_leads64(h, length - offset, &len)) return 0;
    next = offset + len;
    if (next == clean) return 1;
    if (length - next >= 4 && read(context, next, n, 4)) {
        magic = dudozivo_le32(n);
        if (magic == DUDOZIVO_ENTRY_MAGIC_NUM || magic == DUDOZIVO_END_MAGIC_NUM) return 1;
    }
    return next < clean && clean - next >= DUDOZIVO_HEADER_SIZE && read(context, next, n, DUDOZIVO_HEADER_SIZE) &&
           dudozivo_size_leads64(n, length - next, &len) && next + len == clean && dudozivo_header_named(n);
}

/* dudozivo_find_damage_in's rule at the one offset p (below `clean`): the
 * link that begins there, or DUDOZIVO_LINK_NONE. */
static DUDOZIVO_INLINE dudozivo_link dudozivo_damage_at64(dudozivo_read64_fn read, void* context, uint64_t length,
                                                          uint64_t clean, int found, uint64_t p) {
    unsigned char h[DUDOZIVO_HEADER_SIZE];
    uint64_t len = 0;
    unsigned n;
    int entry, named;
    dudozivo_stop stop;
    if (p >= clean || length - p < 4) return DUDOZIVO_LINK_NONE;
    n = length - p < DUDOZIVO_HEADER_SIZE ? (unsigned)(length - p) : DUDOZIVO_HEADER_SIZE;
    if (!read(context, p, h, n)) return DUDOZIVO_LINK_NONE;
    entry = dudozivo_le32(h) == DUDOZIVO_ENTRY_MAGIC_NUM;
    if (clean - p < DUDOZIVO_HEADER_SIZE) {
        return entry && !found && length - p < DUDOZIVO_HEADER_SIZE ? DUDOZIVO_LINK_CUT : DUDOZIVO_LINK_NONE;
    }
    if (!entry) {
        return dudozivo_size_leads64(h, length - p, &len) && p + len == clean && dudozivo_header_named(h) &&
                       dudozivo_le32(h) != DUDOZIVO_END_MAGIC_NUM
                   ? DUDOZIVO_LINK_LEADS_ON
                   : DUDOZIVO_LINK_NONE;
    }
    stop = dudozivo_examine_header(h, length - p, &len);
    named = dudozivo_header_named(h);
    if (stop == DUDOZIVO_STOP_BAD_NAME || stop == DUDOZIVO_STOP_BAD_EXT) {
        return dudozivo_size_leads64(h, length - p, &len) && p + len == clean ? DUDOZIVO_LINK_LEADS_ON
                                                                               : DUDOZIVO_LINK_NONE;
    }
    if (!named) return DUDOZIVO_LINK_NONE;
    if (stop == DUDOZIVO_WALKING) {
        if (dudozivo_leads_on64(read, context, length, clean, p, h)) return DUDOZIVO_LINK_NEXT_RECORD;
        return !found && length - (p + len) < DUDOZIVO_HEADER_SIZE ? DUDOZIVO_LINK_CUT : DUDOZIVO_LINK_NONE;
    }
    if (clean - p >= DUDOZIVO_HEADER_SIZE + 4u && (clean - p) % 4u == 0) return DUDOZIVO_LINK_STRANDED;
    return !found && stop == DUDOZIVO_STOP_PAST_END ? DUDOZIVO_LINK_CUT : DUDOZIVO_LINK_NONE;
}

/* As dudozivo_search, with 64-bit offsets. */
typedef struct dudozivo_search64 {
    uint64_t start;
    uint64_t clean;
    int found;
    dudozivo_link damage;
} dudozivo_search64;

/* As dudozivo_search_passes, with 64-bit offsets; `read` reads the image. */
typedef struct dudozivo_search_passes64 {
    void* context;
    int (*find_clean)(void* context, uint64_t* start);
    dudozivo_link (*find_damage)(void* context, uint64_t clean, int found, uint64_t* at);
    int (*find_last_end_record)(void* context, uint64_t* at);
    dudozivo_read64_fn read;
} dudozivo_search_passes64;

/* dudozivo_search_by with these passes. */
static DUDOZIVO_INLINE int dudozivo_search_by64(uint64_t length, const dudozivo_search_passes64* passes,
                                                dudozivo_search64* result) {
    uint64_t clean = length, last = 0;
    unsigned char magic[4];
    const int found = passes->find_clean(passes->context, &clean);
    result->found = found != 0;
    result->clean = found ? clean : length;
    result->start = result->clean;
    result->damage = passes->find_damage(passes->context, result->clean, result->found, &result->start);
    if (found && result->damage == DUDOZIVO_LINK_NONE && length - clean >= 4 &&
        passes->read(passes->context, clean, magic, 4) && dudozivo_le32(magic) == DUDOZIVO_END_MAGIC_NUM) {
        if (passes->find_last_end_record(passes->context, &last) && last != clean) {
            result->damage = passes->find_damage(passes->context, last, 1, &result->start);
        }
        if (result->damage == DUDOZIVO_LINK_NONE) {
            result->damage = passes->find_damage(passes->context, length, 0, &result->start);
        }
        if (result->damage == DUDOZIVO_LINK_NONE) result->start = clean;
    }
    return result->found || result->damage != DUDOZIVO_LINK_NONE;
}

#endif /* DUDOZIVO_HAS_64 */

#ifdef __cplusplus
}
#endif

#endif /* DUDOZIVO_SEARCH_H */
