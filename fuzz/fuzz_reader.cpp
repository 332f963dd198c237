// The image reader (reader.h) on arbitrary bytes.
//
// The bytes are the image, handed over in a heap block of exactly their
// length, so any read outside it is caught. The first two of them also pick
// a start offset for a walk from anywhere (0 to the length).
//
// Properties:
// - a walk hands out a contiguous chain: the first entry at the start, each
//   next one right after the previous entry's data and fill; every entry
//   lies inside the data, with its magic, a zero in its name and ext fields
//   and a size of at least 1; the pointers point into its header and data;
// - a walk stops for good, where it says: an end record, the end of the
//   data, or a record that is not a well-formed entry;
// - both start searches give the same answer; the chain from a start found
//   walks cleanly to its end; for small images the answer is the one of a
//   plain search (the first entry magic whose chain ends cleanly, else the
//   first whole end record);
// - the search with its damage finding gives the same with marks and
//   without; without damage its start is the plain one, with damage it is
//   a record whose walk breaks;
// - looking up the name and extension of a listed entry finds an entry with
//   them at that entry or before it;
// - the walk and the lookup over a read function hand out the same entries
//   and stop at the same record for the same reason, reading nothing but
//   whole headers of the chain.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.hpp"
#include "image/search.h"

namespace {

std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::size_t padded(std::uint32_t size) { return (std::size_t{size} + 3) / 4 * 4; }

// Walks from start, checking every entry; returns the entries handed out.
std::vector<dudozivo_entry> checked_walk(const unsigned char* image, std::size_t n, std::size_t start,
                                         dudozivo_stop* stop) {
    std::vector<dudozivo_entry> entries;
    dudozivo_walk w;
    dudozivo_walk_begin(&w, image, n, start);
    dudozivo_entry e;
    std::size_t expected = start;
    while (dudozivo_walk_next(&w, &e)) {
        FUZZ_CHECK(e.offset == expected);
        FUZZ_CHECK(e.offset <= n && n - e.offset >= 44);
        FUZZ_CHECK(e.size >= 1 && padded(e.size) <= n - e.offset - 44);
        FUZZ_CHECK(le32(image + e.offset) == DUDOZIVO_ENTRY_MAGIC_NUM);
        FUZZ_CHECK(reinterpret_cast<const unsigned char*>(e.name) == image + e.offset + 4);
        FUZZ_CHECK(reinterpret_cast<const unsigned char*>(e.ext) == image + e.offset + 36);
        FUZZ_CHECK(e.data == image + e.offset + 44);
        FUZZ_CHECK(std::memchr(e.name, 0, 32) != nullptr && std::memchr(e.ext, 0, 4) != nullptr);
        FUZZ_CHECK(e.size == le32(image + e.offset + 40));
        expected = e.offset + 44 + padded(e.size);
        entries.push_back(e);
        FUZZ_CHECK(entries.size() <= n / 48);
    }
    FUZZ_CHECK(w.stop != DUDOZIVO_WALKING && w.offset == expected);
    FUZZ_CHECK(dudozivo_walk_next(&w, &e) == 0 && w.stop != DUDOZIVO_WALKING && w.offset == expected);
    switch (w.stop) {
        case DUDOZIVO_STOP_END_RECORD:
            FUZZ_CHECK(w.offset <= n && n - w.offset >= 44 && le32(image + w.offset) == DUDOZIVO_END_MAGIC_NUM);
            break;
        case DUDOZIVO_STOP_END_OF_DATA: FUZZ_CHECK(w.offset == n); break;
        case DUDOZIVO_STOP_SHORT_RECORD: FUZZ_CHECK(w.offset > n || n - w.offset < 44); break;
        default: FUZZ_CHECK(w.offset <= n && n - w.offset >= 44); break;
    }
    *stop = w.stop;
    return entries;
}

bool walks_cleanly(const unsigned char* image, std::size_t n, std::size_t from) {
    dudozivo_walk w;
    dudozivo_entry e;
    dudozivo_walk_begin(&w, image, n, from);
    while (dudozivo_walk_next(&w, &e)) {
    }
    return dudozivo_stop_is_clean(w.stop);
}

// The start as the plain rule gives it.
bool model_start(const unsigned char* image, std::size_t n, std::size_t* start) {
    for (std::size_t o = 0; o + 44 <= n; ++o) {
        if (le32(image + o) == DUDOZIVO_ENTRY_MAGIC_NUM && walks_cleanly(image, n, o)) {
            *start = o;
            return true;
        }
    }
    for (std::size_t o = 0; o + 44 <= n; ++o) {
        if (le32(image + o) != DUDOZIVO_END_MAGIC_NUM) continue;
        bool zeros = true;
        for (std::size_t i = 4; i < 44; ++i) zeros = zeros && image[o + i] == 0;
        if (zeros) {
            *start = o;
            return true;
        }
    }
    return false;
}

// The image behind a read function that checks what it is asked for: 44
// bytes, all inside the image, at the record the walk stands on.
struct Storage {
    const unsigned char* image;
    std::size_t n;
    std::size_t expected;  // the offset of the record the walk reads next
};

int read_header(void* context, std::uint32_t offset, unsigned char* buffer, unsigned n) {
    Storage* s = static_cast<Storage*>(context);
    FUZZ_CHECK(n == 44 && offset == s->expected && offset <= s->n && s->n - offset >= 44);
    std::memcpy(buffer, s->image + offset, n);
    return 1;
}

// The walk over a read function from start agrees with the walk in memory.
void read_walk_agrees(const unsigned char* image, std::size_t n, std::size_t start) {
    Storage storage{image, n, start};
    dudozivo_read_walk r;
    r.read = read_header;
    r.context = &storage;
    r.length = static_cast<std::uint32_t>(n);
    dudozivo_read_begin(&r, static_cast<std::uint32_t>(start));
    dudozivo_walk w;
    dudozivo_entry e;
    dudozivo_read_entry re;
    dudozivo_walk_begin(&w, image, n, start);
    while (dudozivo_walk_next(&w, &e)) {
        FUZZ_CHECK(dudozivo_read_step(&r, &re) == 1);
        FUZZ_CHECK(re.offset == e.offset && re.size == e.size);
        FUZZ_CHECK(std::memcmp(re.header, image + e.offset, 44) == 0);
        storage.expected = r.offset;
        FUZZ_CHECK(r.offset == w.offset);
    }
    FUZZ_CHECK(dudozivo_read_step(&r, &re) == 0 && r.stop == w.stop && r.offset == w.offset);
    FUZZ_CHECK(dudozivo_read_step(&r, &re) == 0 && r.stop == w.stop && r.offset == w.offset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t n = size;
    const auto image = std::make_unique<unsigned char[]>(n);
    if (n > 0) std::memcpy(image.get(), data, n);

    dudozivo_stop stop;
    const std::size_t anywhere = n >= 2 ? (data[0] | (data[1] << 8)) % (n + 1) : 0;
    checked_walk(image.get(), n, anywhere, &stop);
    read_walk_agrees(image.get(), n, anywhere);

    std::size_t start = 0, start_marked = 0;
    const int found = dudozivo_find_start(image.get(), n, &start);
    const auto marks = std::make_unique<unsigned char[]>(DUDOZIVO_MARKS_SIZE(n));  // zero-filled
    const int found_marked = dudozivo_find_start_marked(image.get(), n, marks.get(), &start_marked);
    FUZZ_CHECK(found == found_marked);
    if (!found) start = 0;
    if (found) {
        FUZZ_CHECK(start == start_marked);
        FUZZ_CHECK(start <= n - 44);
    }
    if (n <= 4096) {
        std::size_t want = 0;
        FUZZ_CHECK(model_start(image.get(), n, &want) == (found != 0));
        if (found) FUZZ_CHECK(start == want);
    }

    // The search with its damage finding: the same with marks and without;
    // without damage it is the plain start, with damage a record before the
    // clean start whose walk breaks.
    dudozivo_search s, s_marked;
    const int any = dudozivo_search_start(image.get(), n, nullptr, &s);
    std::memset(marks.get(), 0, DUDOZIVO_MARKS_SIZE(n));
    const int any_marked = dudozivo_search_start(image.get(), n, marks.get(), &s_marked);
    FUZZ_CHECK(any == any_marked && s.damage == s_marked.damage && s.start == s_marked.start &&
               s.clean == s_marked.clean && s.found == s_marked.found);
    FUZZ_CHECK(s.found == found && (found ? s.clean == start_marked : s.clean == n));
    FUZZ_CHECK(any == (found || s.damage != DUDOZIVO_LINK_NONE));
    if (s.damage == DUDOZIVO_LINK_NONE) {
        FUZZ_CHECK(s.start == s.clean);
    } else {
        dudozivo_stop damaged_stop;
        checked_walk(image.get(), n, s.start, &damaged_stop);
        FUZZ_CHECK(s.start < n && !dudozivo_stop_is_clean(damaged_stop));
    }

    const std::vector<dudozivo_entry> entries = checked_walk(image.get(), n, start, &stop);
    if (found) FUZZ_CHECK(dudozivo_stop_is_clean(stop));
    for (std::size_t i = 0; i < entries.size() && i < 8; ++i) {
        dudozivo_entry hit;
        FUZZ_CHECK(dudozivo_find_entry(image.get(), n, start, entries[i].name, entries[i].ext, &hit) == 1);
        FUZZ_CHECK(hit.offset <= entries[i].offset);
        FUZZ_CHECK(std::strcmp(hit.name, entries[i].name) == 0 && std::strcmp(hit.ext, entries[i].ext) == 0);
        Storage storage{image.get(), n, start};
        dudozivo_read_walk r;
        dudozivo_read_entry found_read;
        r.read = [](void* context, std::uint32_t offset, unsigned char* buffer, unsigned count) {
            Storage* s = static_cast<Storage*>(context);
            FUZZ_CHECK(count == 44 && offset <= s->n && s->n - offset >= 44);
            std::memcpy(buffer, s->image + offset, count);
            return 1;
        };
        r.context = &storage;
        r.length = static_cast<std::uint32_t>(n);
        dudozivo_read_begin(&r, static_cast<std::uint32_t>(start));
        FUZZ_CHECK(dudozivo_read_find_entry(&r, entries[i].name, entries[i].ext, &found_read) == 1);
        FUZZ_CHECK(found_read.offset == hit.offset && found_read.size == hit.size);
    }
    return 0;
}
