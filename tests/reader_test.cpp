// The image reader on byte arrays built from the format's layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/search.h"
#include "test_support.hpp"

using testing_support::Bytes;
using testing_support::end_record;
using testing_support::entry_bytes;
using testing_support::le32;
using testing_support::random_bytes;

namespace {

const unsigned char* u8(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }

const Bytes MAGIC("\x70\x41\x17\x04", 4);
const Bytes END_MAGIC("\x17\x04\x70\x41", 4);

// A header with every field given as raw bytes: name_field must be 32
// bytes, ext_field 4.
Bytes raw_header(const Bytes& magic, const Bytes& name_field, const Bytes& ext_field, std::uint32_t size) {
    return magic + name_field + ext_field + le32(size);
}
Bytes padded(const std::string& s, std::size_t n) {
    Bytes b = s;
    b.resize(n, '\0');
    return b;
}

// A base of n bytes that holds no byte of either magic number.
Bytes plain_base(std::size_t n) { return Bytes(n, 'B'); }

const Bytes BASE7 = plain_base(7);
const Bytes DATA5 = "\x01\x02\x03\x04\x05";
const Bytes E1 = entry_bytes("a", "nes", DATA5);          // 44 + 5 + 3 = 52 bytes
const Bytes E2 = entry_bytes("readme", "", "abcd");        // 44 + 4 = 48 bytes
const Bytes E3 = entry_bytes("one", "bin", "z");           // 44 + 1 + 3 = 48 bytes

struct Seen {
    std::size_t offset;
    std::string name;
    std::string ext;
    std::uint32_t size;
};

struct WalkCase {
    const char* what;
    Bytes image;
    std::size_t start;
    std::vector<Seen> entries;
    dudozivo_stop stop;
    std::size_t stop_offset;
};

std::vector<WalkCase> walk_cases() {
    Bytes wrong_magic = E1;
    wrong_magic[0] = '\x71';
    return {
        {"base only", BASE7, 7, {}, DUDOZIVO_STOP_END_OF_DATA, 7},
        {"empty image", "", 0, {}, DUDOZIVO_STOP_END_OF_DATA, 0},
        {"two entries", BASE7 + E1 + E2, 7, {{7, "a", "nes", 5}, {59, "readme", "", 4}}, DUDOZIVO_STOP_END_OF_DATA,
         107},
        {"end record, bytes after it", BASE7 + E1 + end_record() + "xyz", 7, {{7, "a", "nes", 5}},
         DUDOZIVO_STOP_END_RECORD, 59},
        {"end record with a non-zero rest", BASE7 + END_MAGIC + Bytes(40, '\xFF'), 7, {}, DUDOZIVO_STOP_END_RECORD, 7},
        // Records follow each other at multiples of four from the end of
        // the base, whatever the base's own length.
        {"entries aligned to the base's end", BASE7 + E3 + E1 + E3, 7,
         {{7, "one", "bin", 1}, {55, "a", "nes", 5}, {107, "one", "bin", 1}}, DUDOZIVO_STOP_END_OF_DATA, 155},
        {"start 0, no base", E2 + E3, 0, {{0, "readme", "", 4}, {48, "one", "bin", 1}}, DUDOZIVO_STOP_END_OF_DATA,
         96},
        {"cut inside a header", BASE7 + E1 + E2.substr(0, 20), 7, {{7, "a", "nes", 5}}, DUDOZIVO_STOP_SHORT_RECORD,
         59},
        {"cut inside the magic", BASE7 + E1 + "\x70\x41", 7, {{7, "a", "nes", 5}}, DUDOZIVO_STOP_SHORT_RECORD, 59},
        {"end record cut short", BASE7 + E1 + end_record().substr(0, 43), 7, {{7, "a", "nes", 5}},
         DUDOZIVO_STOP_SHORT_RECORD, 59},
        {"cut inside data", BASE7 + E1.substr(0, 47), 7, {}, DUDOZIVO_STOP_PAST_END, 7},
        {"cut inside the fill", BASE7 + E1.substr(0, 50), 7, {}, DUDOZIVO_STOP_PAST_END, 7},
        {"wrong magic", BASE7 + wrong_magic, 7, {}, DUDOZIVO_STOP_BAD_MAGIC, 7},
        {"zero fill where an entry should be", BASE7 + E1 + Bytes(64, '\0'), 7, {{7, "a", "nes", 5}},
         DUDOZIVO_STOP_BAD_MAGIC, 59},
        {"name without a zero byte", BASE7 + raw_header(MAGIC, Bytes(32, 'n'), padded("x", 4), 4) + "dddd", 7, {},
         DUDOZIVO_STOP_BAD_NAME, 7},
        {"name of 31 bytes and its zero", BASE7 + raw_header(MAGIC, padded(std::string(31, 'n'), 32), padded("", 4), 4) + "dddd",
         7, {{7, std::string(31, 'n'), "", 4}}, DUDOZIVO_STOP_END_OF_DATA, 55},
        {"ext without a zero byte", BASE7 + raw_header(MAGIC, padded("n", 32), "abcd", 4) + "dddd", 7, {},
         DUDOZIVO_STOP_BAD_EXT, 7},
        {"size 0", BASE7 + E1 + raw_header(MAGIC, padded("n", 32), padded("x", 4), 0) + "dddd", 7,
         {{7, "a", "nes", 5}}, DUDOZIVO_STOP_ZERO_SIZE, 59},
        {"size past the end", BASE7 + raw_header(MAGIC, padded("n", 32), padded("x", 4), 5) + "dddd", 7, {},
         DUDOZIVO_STOP_PAST_END, 7},
        {"largest size", BASE7 + raw_header(MAGIC, padded("n", 32), padded("x", 4), 0xFFFFFFFFu) + "dddd", 7, {},
         DUDOZIVO_STOP_PAST_END, 7},
        {"start past the end", BASE7, 9, {}, DUDOZIVO_STOP_SHORT_RECORD, 9},
        {"start in the base", BASE7 + E1, 3, {}, DUDOZIVO_STOP_BAD_MAGIC, 3},
    };
}

TEST(ReaderWalk, Table) {
    for (const auto& c : walk_cases()) {
        SCOPED_TRACE(c.what);
        dudozivo_walk w;
        dudozivo_entry e;
        std::vector<Seen> seen;
        dudozivo_walk_begin(&w, u8(c.image), c.image.size(), c.start);
        while (dudozivo_walk_next(&w, &e)) {
            seen.push_back({e.offset, e.name, e.ext, e.size});
            // The data lies right after the header, inside the image.
            ASSERT_EQ(e.data, u8(c.image) + e.offset + 44);
            ASSERT_LE(e.offset + 44 + e.size, c.image.size());
        }
        ASSERT_EQ(seen.size(), c.entries.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].offset, c.entries[i].offset) << i;
            EXPECT_EQ(seen[i].name, c.entries[i].name) << i;
            EXPECT_EQ(seen[i].ext, c.entries[i].ext) << i;
            EXPECT_EQ(seen[i].size, c.entries[i].size) << i;
        }
        EXPECT_EQ(w.stop, c.stop) << dudozivo_stop_text(w.stop);
        EXPECT_EQ(w.offset, c.stop_offset);
        // A stopped walk stays stopped.
        EXPECT_EQ(dudozivo_walk_next(&w, &e), 0);
        EXPECT_EQ(w.offset, c.stop_offset);
    }
}

TEST(ReaderWalk, DataIsTheEntrysBytes) {
    const Bytes data = random_bytes(1001, 3);
    const Bytes image = BASE7 + entry_bytes("x", "y", data) + E2;
    dudozivo_walk w;
    dudozivo_entry e;
    dudozivo_walk_begin(&w, u8(image), image.size(), 7);
    ASSERT_EQ(dudozivo_walk_next(&w, &e), 1);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(e.data), e.size), data);
    ASSERT_EQ(dudozivo_walk_next(&w, &e), 1);
    EXPECT_EQ(e.offset, 7u + 44 + 1001 + 3);
}

TEST(ReaderWalk, LittleEndianWhateverTheHost) {
    const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x84};
    EXPECT_EQ(dudozivo_le32(bytes), 0x84030201u);
    EXPECT_EQ(dudozivo_le32(u8(MAGIC)), DUDOZIVO_ENTRY_MAGIC_NUM);
    EXPECT_EQ(dudozivo_le32(u8(END_MAGIC)), DUDOZIVO_END_MAGIC_NUM);
    // A header at an odd address decodes the same.
    const Bytes image = "?" + E1;
    dudozivo_walk w;
    dudozivo_entry e;
    dudozivo_walk_begin(&w, u8(image), image.size(), 1);
    ASSERT_EQ(dudozivo_walk_next(&w, &e), 1);
    EXPECT_EQ(e.size, 5u);
}

// An image behind a read function, as a loader on a device sees it: every
// read is recorded, and one may be made to fail.
struct Storage {
    const Bytes* image;
    std::vector<std::pair<std::uint32_t, unsigned>> reads;  // offset and count of every read
    std::uint32_t fail_at = 0xFFFFFFFFu;                    // a read from here fails
};

int read_storage(void* context, std::uint32_t offset, unsigned char* buffer, unsigned n) {
    Storage* s = static_cast<Storage*>(context);
    s->reads.emplace_back(offset, n);
    if (offset == s->fail_at || offset > s->image->size() || s->image->size() - offset < n) return 0;
    std::memcpy(buffer, s->image->data() + offset, n);
    return 1;
}

dudozivo_read_walk read_walk(Storage* storage, std::size_t start) {
    dudozivo_read_walk w;
    w.read = read_storage;
    w.context = storage;
    w.length = static_cast<std::uint32_t>(storage->image->size());
    dudozivo_read_begin(&w, static_cast<std::uint32_t>(start));
    return w;
}

std::string field(const dudozivo_read_entry& e, unsigned offset) {
    return reinterpret_cast<const char*>(e.header + offset);
}

// The walk over a read function hands out what the walk in memory does, and
// stops where it stops for the same reason, reading only the 44 bytes of
// each header on the chain (never the data; the record it stops at only when
// 44 bytes are left for it).
TEST(ReaderReadWalk, WalksAsTheWalkInMemory) {
    for (const auto& c : walk_cases()) {
        SCOPED_TRACE(c.what);
        Storage storage{&c.image, {}};
        dudozivo_read_walk w = read_walk(&storage, c.start);
        dudozivo_read_entry e;
        std::vector<std::pair<std::uint32_t, unsigned>> expected_reads;
        std::size_t i = 0;
        while (dudozivo_read_step(&w, &e)) {
            ASSERT_LT(i, c.entries.size());
            EXPECT_EQ(e.offset, c.entries[i].offset);
            EXPECT_EQ(field(e, DUDOZIVO_NAME_OFFSET), c.entries[i].name);
            EXPECT_EQ(field(e, DUDOZIVO_EXT_OFFSET), c.entries[i].ext);
            EXPECT_EQ(e.size, c.entries[i].size);
            expected_reads.emplace_back(e.offset, 44u);
            ++i;
        }
        EXPECT_EQ(i, c.entries.size());
        EXPECT_EQ(w.stop, c.stop) << dudozivo_stop_text(w.stop);
        EXPECT_EQ(w.offset, c.stop_offset);
        if (c.stop_offset <= c.image.size() && c.image.size() - c.stop_offset >= 44) {
            expected_reads.emplace_back(static_cast<std::uint32_t>(c.stop_offset), 44u);
        }
        EXPECT_EQ(storage.reads, expected_reads);
        // A stopped walk stays stopped, and reads nothing more.
        EXPECT_EQ(dudozivo_read_step(&w, &e), 0);
        EXPECT_EQ(w.offset, c.stop_offset);
        EXPECT_EQ(storage.reads, expected_reads);
    }
}

// Offsets are 32-bit numbers: entries past 64 KiB, and a size that reaches
// exactly to the end of a 4 GiB image or one byte past it, are stepped over
// by the size alone.
TEST(ReaderReadWalk, StepsBySizeAlone) {
    const Bytes big = entry_bytes("big", "bin", Bytes(70001, 'd'));  // 44 + 70001 + 3
    const Bytes image = BASE7 + big + E2 + end_record();
    Storage storage{&image, {}};
    dudozivo_read_walk w = read_walk(&storage, 7);
    dudozivo_read_entry e;
    ASSERT_EQ(dudozivo_read_step(&w, &e), 1);
    ASSERT_EQ(dudozivo_read_step(&w, &e), 1);
    EXPECT_EQ(e.offset, 7u + 70048);
    EXPECT_EQ(field(e, DUDOZIVO_NAME_OFFSET), "readme");
    EXPECT_EQ(dudozivo_read_step(&w, &e), 0);
    EXPECT_EQ(w.stop, DUDOZIVO_STOP_END_RECORD);
    EXPECT_EQ(w.offset, 7u + 70048 + 48);
    const std::vector<std::pair<std::uint32_t, unsigned>> reads = {{7, 44}, {7 + 70048, 44}, {7 + 70048 + 48, 44}};
    EXPECT_EQ(storage.reads, reads);

    // A header at the start of a storage of almost 4 GiB whose data are
    // never read: a size whose fill ends at the storage's last byte walks
    // to its end; with the storage one byte shorter only the fill is past it.
    const std::uint32_t size = 0xFFFFFF00u - 3;
    const Bytes header = raw_header(MAGIC, padded("huge", 32), padded("", 4), size);
    for (const std::uint32_t shorter : {0u, 1u}) {
        SCOPED_TRACE(shorter);
        Storage s{&header, {}};
        dudozivo_read_walk huge;
        huge.read = read_storage;
        huge.context = &s;
        huge.length = 44 + 0xFFFFFF00u - shorter;
        dudozivo_read_begin(&huge, 0);
        EXPECT_EQ(dudozivo_read_step(&huge, &e), shorter == 0 ? 1 : 0);
        EXPECT_EQ(dudozivo_read_step(&huge, &e), 0);
        EXPECT_EQ(huge.stop, shorter == 0 ? DUDOZIVO_STOP_END_OF_DATA : DUDOZIVO_STOP_PAST_END);
        EXPECT_EQ(huge.offset, shorter == 0 ? huge.length : 0u);
        EXPECT_EQ(s.reads.size(), 1u);
    }
}

// A read that fails stops the walk there as a record cut short; a start
// past the end reads nothing.
TEST(ReaderReadWalk, AFailedReadOrAStartPastTheEndStops) {
    const Bytes image = BASE7 + E1 + E2;
    Storage storage{&image, {}, 59};
    dudozivo_read_walk w = read_walk(&storage, 7);
    dudozivo_read_entry e;
    EXPECT_EQ(dudozivo_read_step(&w, &e), 1);
    EXPECT_EQ(dudozivo_read_step(&w, &e), 0);
    EXPECT_EQ(w.stop, DUDOZIVO_STOP_SHORT_RECORD);
    EXPECT_EQ(w.offset, 59u);

    Storage past{&image, {}};
    w = read_walk(&past, image.size() + 1);
    EXPECT_EQ(dudozivo_read_step(&w, &e), 0);
    EXPECT_EQ(w.stop, DUDOZIVO_STOP_SHORT_RECORD);
    EXPECT_TRUE(past.reads.empty());
}

// The same images behind a 64-bit read function, at `shift` bytes into the
// storage (what lies before them is never read).
struct ShiftedStorage {
    const Bytes* image;
    std::uint64_t shift;
    std::vector<std::pair<std::uint64_t, unsigned>> reads;
};

int read_shifted(void* context, std::uint64_t offset, unsigned char* buffer, unsigned n) {
    auto* s = static_cast<ShiftedStorage*>(context);
    s->reads.emplace_back(offset, n);
    if (offset < s->shift || offset - s->shift > s->image->size() || s->image->size() - (offset - s->shift) < n) return 0;
    std::memcpy(buffer, s->image->data() + (offset - s->shift), n);
    return 1;
}

// The walk with 64-bit offsets hands out what the walk in memory does and
// stops where and why it stops, reading the headers alone, whether the
// image begins at offset 0 or past 4 GiB (and past 2^32 + 2^31, where a
// size_t or a 32-bit sum would wrap).
TEST(ReaderReadWalk, Walks64AsTheWalkInMemoryPastFourGiB) {
    for (const std::uint64_t shift : {std::uint64_t{0}, (std::uint64_t{3} << 31) + 5}) {
        for (const auto& c : walk_cases()) {
            SCOPED_TRACE(std::string(c.what) + ", shifted by " + std::to_string(shift));
            ShiftedStorage storage{&c.image, shift, {}};
            dudozivo_read64_walk w;
            w.read = read_shifted;
            w.context = &storage;
            w.length = shift + c.image.size();
            dudozivo_read64_begin(&w, shift + c.start);
            dudozivo_read64_entry e;
            std::vector<std::pair<std::uint64_t, unsigned>> expected_reads;
            std::size_t i = 0;
            while (dudozivo_read64_step(&w, &e)) {
                ASSERT_LT(i, c.entries.size());
                EXPECT_EQ(e.offset, shift + c.entries[i].offset);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.header + DUDOZIVO_NAME_OFFSET)), c.entries[i].name);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.header + DUDOZIVO_EXT_OFFSET)), c.entries[i].ext);
                EXPECT_EQ(e.size, c.entries[i].size);
                expected_reads.emplace_back(e.offset, 44u);
                ++i;
            }
            EXPECT_EQ(i, c.entries.size());
            EXPECT_EQ(w.stop, c.stop) << dudozivo_stop_text(w.stop);
            EXPECT_EQ(w.offset, shift + c.stop_offset);
            if (c.stop_offset <= c.image.size() && c.image.size() - c.stop_offset >= 44) {
                expected_reads.emplace_back(shift + c.stop_offset, 44u);
            }
            EXPECT_EQ(storage.reads, expected_reads);
            EXPECT_EQ(dudozivo_read64_step(&w, &e), 0);
            EXPECT_EQ(storage.reads, expected_reads);
        }
    }
}

struct StartCase {
    const char* what;
    Bytes image;
    bool found;
    std::size_t start;
};

TEST(ReaderFindStart, Table) {
    const Bytes chain = E1 + E2 + end_record();
    // A header in the base that looks whole but whose chain runs into bytes
    // that are no record.
    const Bytes fake = entry_bytes("fake", "bin", "12345678") + "junk";
    // A cut image as base: two entries, then one whose size reaches far.
    const Bytes cut = E3 + E2 + raw_header(MAGIC, padded("cut", 32), padded("", 4), 0x7FFFFFF0u);
    // A header whose chain leads straight onto the real first entry.
    const Bytes leading = entry_bytes("lead", "", "1234");
    const StartCase cases[] = {
        {"plain image", BASE7 + chain, true, 7},
        {"no end record", BASE7 + E1 + E2, true, 7},
        {"base of length 0", chain, true, 0},
        {"entry magic in the base before junk", "xx" + MAGIC + Bytes(32, 'n') + Bytes(20, 'j') + chain, true, 58},
        {"whole-looking header in the base", BASE7 + fake + chain, true, 7 + 56},
        {"a cut image as base", cut + BASE7 + chain, true, 140 + 7},
        {"magic and a broken chain in the data of the first entry",
         BASE7 + entry_bytes("img", "bin", MAGIC + Bytes(50, 'q')) + end_record(), true, 7},
        {"image that ends in a malformed record", BASE7 + E1 + E2 + "tail", false, 0},
        {"base only", BASE7, false, 0},
        {"too short for a header", Bytes(43, '\0'), false, 0},
        {"empty", "", false, 0},
        {"only an end record after the base", BASE7 + end_record(), true, 7},
        {"end magic without its zero bytes, then an end record", BASE7 + END_MAGIC + Bytes(40, 'e') + end_record(),
         true, 51},
        // The rule takes the first offset whose chain walks cleanly, so a
        // header in the base that chains onto the real entries is taken for
        // the first entry; -b or --offset tell the lister the truth.
        {"header in the base that leads onto the entries", BASE7 + leading + chain, true, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t start = 12345;
        EXPECT_EQ(dudozivo_find_start(u8(c.image), c.image.size(), &start), c.found ? 1 : 0);
        if (c.found) {
            EXPECT_EQ(start, c.start);
        }
        std::vector<unsigned char> marks(DUDOZIVO_MARKS_SIZE(c.image.size()));
        start = 12345;
        EXPECT_EQ(dudozivo_find_start_marked(u8(c.image), c.image.size(), marks.data(), &start), c.found ? 1 : 0);
        if (c.found) {
            EXPECT_EQ(start, c.start);
        }
    }
}

// The search as its rule says, without any shortcut: every candidate walked
// to its end.
bool reference_find_start(const Bytes& image, std::size_t* start) {
    for (std::size_t o = 0; o + 44 <= image.size(); ++o) {
        if (image.compare(o, 4, MAGIC) != 0) continue;
        dudozivo_walk w;
        dudozivo_entry e;
        dudozivo_walk_begin(&w, u8(image), image.size(), o);
        while (dudozivo_walk_next(&w, &e)) {
        }
        if (dudozivo_stop_is_clean(w.stop)) {
            *start = o;
            return true;
        }
    }
    for (std::size_t o = 0; o + 44 <= image.size(); ++o) {
        if (image.compare(o, 4, END_MAGIC) == 0 && image.compare(o + 4, 40, Bytes(40, '\0')) == 0) {
            *start = o;
            return true;
        }
    }
    return false;
}

// Random images made of pieces that create many candidates, chains that
// cross, join and break, so that every shortcut of the search is exercised.
TEST(ReaderFindStart, AgreesWithTheRuleOnRandomImages) {
    std::mt19937 rng(20240611);
    const auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    for (int round = 0; round < 3000; ++round) {
        Bytes image = plain_base(pick(9));
        const unsigned pieces = 1 + pick(12);
        for (unsigned i = 0; i < pieces; ++i) {
            switch (pick(8)) {
                case 0: image += MAGIC; break;
                case 1: image += entry_bytes("p", "", random_bytes(1 + pick(9), rng())); break;
                case 2: {
                    // A header whose data hides the start of another header.
                    const Bytes inner = entry_bytes("i", "x", random_bytes(1 + pick(6), rng()));
                    image += entry_bytes("o", "", inner.substr(0, 44 + pick(static_cast<unsigned>(inner.size()) - 43)));
                    break;
                }
                case 3: image += raw_header(MAGIC, padded("s", 32), padded("", 4), 1 + pick(120)); break;
                case 4: image += random_bytes(pick(5), rng()); break;
                case 5: image += end_record(); break;
                case 6: image += Bytes(1 + pick(3), '\0'); break;
                default: image += E3; break;
            }
        }
        if (pick(3) == 0) image.resize(image.size() - pick(static_cast<unsigned>(std::min<std::size_t>(image.size(), 8)) + 1));
        std::size_t want = 0, got = 0, got_marked = 0;
        const bool want_found = reference_find_start(image, &want);
        std::vector<unsigned char> marks(DUDOZIVO_MARKS_SIZE(image.size()));
        ASSERT_EQ(dudozivo_find_start(u8(image), image.size(), &got) == 1, want_found) << "round " << round;
        ASSERT_EQ(dudozivo_find_start_marked(u8(image), image.size(), marks.data(), &got_marked) == 1, want_found)
            << "round " << round;
        if (want_found) {
            ASSERT_EQ(got, want) << "round " << round;
            ASSERT_EQ(got_marked, want) << "round " << round;
        }
    }
}

// K chains of records woven into each other, 48 bytes apart: slot i holds
// a header of chain i % K whose data (48 * K - 44 bytes) covers the next
// K - 1 slots. Every chain ends in a header whose size reaches past the end.
Bytes woven_chains(std::size_t k, std::size_t records_per_chain) {
    Bytes woven;
    const auto size = static_cast<std::uint32_t>(48 * k - 44);
    for (std::size_t slot = 0; slot < k * records_per_chain; ++slot) {
        const bool last = slot >= k * (records_per_chain - 1);
        woven += raw_header(MAGIC, padded("w", 32), padded("", 4), last ? 0x7FFFFFFFu : size) + "pppp";
    }
    return woven;
}

// A base like this (older images cut short, woven into each other) puts a
// candidate on every record; walking each of them to its end would take
// quadratic time.
TEST(ReaderFindStart, StaysLinearOnBasesFullOfBrokenChains) {
    const Bytes woven = woven_chains(DUDOZIVO_SEARCH_CHAINS, 1 << 16);  // 12 MiB
    const Bytes image = woven + BASE7 + E1 + E2 + end_record();
    std::size_t start = 0;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(dudozivo_find_start(u8(image), image.size(), &start), 1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_EQ(start, woven.size() + 7);
    // Linear work takes some tens of milliseconds here (seconds under
    // sanitizers); quadratic work, minutes.
    EXPECT_LT(ms.count(), 15000);
}

// With memory for its marks the search is linear even for bases that weave
// more broken chains into each other than the search without it remembers.
TEST(ReaderFindStart, MarkedSearchIsLinearForAnyWeave) {
    for (const std::size_t k : {std::size_t{DUDOZIVO_SEARCH_CHAINS + 1}, std::size_t{40}}) {
        SCOPED_TRACE(k);
        const Bytes woven = woven_chains(k, (std::size_t{12} << 20) / (48 * k));  // 12 MiB
        const Bytes image = woven + BASE7 + E1 + E2 + end_record();
        std::vector<unsigned char> marks(DUDOZIVO_MARKS_SIZE(image.size()));
        std::size_t start = 0;
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(dudozivo_find_start_marked(u8(image), image.size(), marks.data(), &start), 1);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_EQ(start, woven.size() + 7);
        EXPECT_LT(ms.count(), 15000);
    }
}

// Bytes such as a base's code holds: instruction-like bytes, literal pools
// that hold both magic numbers among distinct small constants and
// addresses (a pool holds each constant once), alignment padding, zero
// fill, strings.
// It ends in 320 bytes of plain code, so that no pool lies near enough to
// the entries to lead onto them by a small constant (a header that does is
// taken for the first entry; see ReaderFindStart).
Bytes code_like_base(std::mt19937& rng) {
    const auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    const auto code = [&](std::size_t n) {
        Bytes b = random_bytes(n, rng());
        for (auto& c : b) {
            if (c == '\x70' || c == '\x17') c = '\x71';  // no magic number by chance
        }
        return b;
    };
    Bytes base = code(pick(16));
    const unsigned pieces = 1 + pick(16);
    for (unsigned i = 0; i < pieces; ++i) {
        switch (pick(4)) {
            case 0: base += code(1 + pick(64)); break;
            case 1: {
                std::vector<std::uint32_t> words = {DUDOZIVO_ENTRY_MAGIC_NUM, DUDOZIVO_END_MAGIC_NUM};
                for (std::uint32_t c : {0u, 1u, 4u, 32u, 44u, 0x2Cu + pick(200), 0x08000000u + pick(1 << 16), 255u}) {
                    if (pick(2) == 0) words.push_back(c);
                }
                std::shuffle(words.begin(), words.end(), rng);
                for (const std::uint32_t w : words) base += le32(w);
                base += Bytes(pick(16), '\0');  // padding to the next function's alignment
                break;
            }
            case 2: base += Bytes(1 + pick(64), '\0'); break;
            default: base += Bytes("level") + static_cast<char>('a' + pick(26)) + '\0'; break;
        }
    }
    // Runs of zero bytes stay shorter than 36: long enough to pad a name
    // field after a constant, too short to follow an end magic with the 40
    // zero bytes of an end record, which the search takes for an empty chain.
    std::size_t zeros = 0;
    for (auto& c : base) {
        zeros = c == '\0' ? zeros + 1 : 0;
        if (zeros == 36) c = '\x01', zeros = 0;
    }
    return base + code(320);
}

// The damage finding leaves a whole image's start alone: no damage, and
// the start that dudozivo_find_start gives. That start is the base's length
// unless the base fools the plain rule (a header in it whose chain ends
// cleanly; see ReaderFindStart), which these bases rarely do.
void expect_whole(const Bytes& image, std::size_t base_length, int* fooled) {
    dudozivo_search s;
    std::size_t plain = 0;
    ASSERT_EQ(dudozivo_search_start(u8(image), image.size(), nullptr, &s), 1);
    ASSERT_EQ(dudozivo_find_start(u8(image), image.size(), &plain), 1);
    EXPECT_EQ(s.damage, DUDOZIVO_LINK_NONE);
    EXPECT_EQ(s.start, plain);
    if (plain != base_length) ++*fooled;
}

struct SearchCase {
    const char* what;
    Bytes image;
    int result;            // of dudozivo_search_start
    bool found;            // a clean start
    std::size_t clean;
    dudozivo_link damage;
    std::size_t start;
};

TEST(ReaderSearch, Table) {
    const Bytes chain = E1 + E2 + end_record();  // E1 at 7, E2 at 59, end record at 107
    // A literal pool of a loader that compares against both magic numbers;
    // the "size" after the entry magic (8) leads into the base.
    const Bytes pool = "BOOT" + MAGIC + le32(44) + le32(32) + le32(4) + END_MAGIC + le32(1) + le32(0x08000100) +
                       le32(2) + le32(3) + le32(255) + le32(8) + Bytes(20, 'c');
    // A header in the base that leads into bytes that are no record.
    const Bytes lone = entry_bytes("fake", "bin", "12345678") + "junk";
    Bytes no_name = BASE7 + chain, no_magic = BASE7 + chain, big_size = BASE7 + chain, zero_size = BASE7 + chain;
    no_name.replace(7 + 4, 32, Bytes(32, 'n'));
    no_magic.replace(59, 4, Bytes(4, '\0'));
    big_size.replace(7 + 40, 4, le32(0x01000005));
    zero_size.replace(7 + 40, 4, le32(0));
    Bytes grown = BASE7 + chain;
    grown.replace(7 + 40, 4, le32(9));
    const Bytes older = BASE7 + E3 + E2 + end_record();  // 147 bytes
    Bytes end_in_base = BASE7 + end_record() + Bytes(7, 'b') + chain;  // E1 at 58, E2 at 110
    end_in_base.replace(110, 4, Bytes(4, '\0'));
    const Bytes short_named = "BOOT" + raw_header(MAGIC, padded("ab", 32), padded("", 4), 0) + "pppp";  // 52 bytes
    const SearchCase cases[] = {
        {"whole image", BASE7 + chain, 1, true, 7, DUDOZIVO_LINK_NONE, 7},
        {"whole image without end record", BASE7 + E1 + E2, 1, true, 7, DUDOZIVO_LINK_NONE, 7},
        {"literal pool with both magic numbers", pool + chain, 1, true, 68, DUDOZIVO_LINK_NONE, 68},
        {"lone header in the base leading nowhere", BASE7 + lone + chain, 1, true, 63, DUDOZIVO_LINK_NONE, 63},
        {"an older whole image as base", older + chain, 1, true, 7, DUDOZIVO_LINK_NONE, 7},
        {"base alone", BASE7, 0, false, 7, DUDOZIVO_LINK_NONE, 7},
        // Damage: the start named is the first entry, whose walk stops at it.
        {"name without zero: leads to the clean start", no_name, 1, true, 59, DUDOZIVO_LINK_LEADS_ON, 7},
        {"second magic gone: the first entry leads onto its header", no_magic, 1, true, 107, DUDOZIVO_LINK_NEXT_RECORD,
         7},
        {"first magic gone: a header of the packer's shape leads on", BASE7 + Bytes(4, '\0') + E1.substr(4) + E2, 1,
         true, 59, DUDOZIVO_LINK_LEADS_ON, 7},
        {"first size past the end", big_size, 1, true, 59, DUDOZIVO_LINK_STRANDED, 7},
        {"first size 0", zero_size, 1, true, 59, DUDOZIVO_LINK_STRANDED, 7},
        {"two linked records, then a bad name", BASE7 + E1 + no_name.substr(7, 52) + E3, 1, true, 111,
         DUDOZIVO_LINK_NEXT_RECORD, 7},
        {"cut inside the second header", BASE7 + E1 + E2.substr(0, 20), 1, false, 79, DUDOZIVO_LINK_NEXT_RECORD, 7},
        {"cut inside the second magic", BASE7 + E1 + E2.substr(0, 2), 1, false, 61, DUDOZIVO_LINK_CUT, 7},
        {"cut inside the first data", BASE7 + E1.substr(0, 47), 1, false, 54, DUDOZIVO_LINK_CUT, 7},
        {"cut inside the first header", BASE7 + E1.substr(0, 30), 1, false, 37, DUDOZIVO_LINK_CUT, 7},
        {"cut inside the end record", BASE7 + chain.substr(0, 140), 1, false, 147, DUDOZIVO_LINK_NEXT_RECORD, 7},
        // A cut image as base cannot be told from a damaged image.
        {"an older cut image as base", older.substr(0, 100) + chain, 1, true, 100, DUDOZIVO_LINK_NEXT_RECORD, 7},
        // A first size that grew a little leaves a lone well-formed header
        // that leads into bytes that are no record, as a base's code may hold
        // one: not taken for damage.
        {"first size grown by four", grown, 1, true, 59, DUDOZIVO_LINK_NONE, 59},
        // A whole end record in the base is the first clean start; the
        // damage after it is still found, before the image's last end record.
        {"end record in the base before a damaged chain", end_in_base, 1, true, 7, DUDOZIVO_LINK_NEXT_RECORD, 58},
        // The entry magic, a name of two bytes and size 0, a multiple of four
        // before the entries: a base's constants, not a damaged header.
        {"entry magic, two-byte name and size 0 in the base", short_named + chain, 1, true, 52, DUDOZIVO_LINK_NONE,
         52},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool with_marks : {false, true}) {
            std::vector<unsigned char> marks(DUDOZIVO_MARKS_SIZE(c.image.size()));
            dudozivo_search s;
            ASSERT_EQ(dudozivo_search_start(u8(c.image), c.image.size(), with_marks ? marks.data() : nullptr, &s),
                      c.result);
            EXPECT_EQ(s.found, c.found ? 1 : 0);
            EXPECT_EQ(s.clean, c.found ? c.clean : c.image.size());
            EXPECT_EQ(s.damage, c.damage);
            if (c.result == 1) {
                EXPECT_EQ(s.start, c.start);
                // A whole image walks cleanly from the start; a damaged one breaks.
                dudozivo_walk w;
                dudozivo_entry e;
                dudozivo_walk_begin(&w, u8(c.image), c.image.size(), s.start);
                while (dudozivo_walk_next(&w, &e)) {
                }
                EXPECT_EQ(dudozivo_stop_is_clean(w.stop), c.damage == DUDOZIVO_LINK_NONE);
            }
        }
    }
}

std::uint32_t le32_at(const Bytes& b, std::size_t at) { return dudozivo_le32(u8(b) + at); }

// The damages that can befall one entry of an image; each leaves the chain
// broken at that entry (or, for a size that grew, right after it).
enum class Harm { magic, name, size_far, size_grown, size_zero };

Bytes harmed(Bytes image, std::size_t at, Harm harm) {
    switch (harm) {
        case Harm::magic: image.replace(at, 4, Bytes(4, '\0')); break;
        case Harm::name:
            for (std::size_t i = at + 4; i < at + 36; ++i) {
                if (image[i] == '\0') image[i] = 'Z';
            }
            break;
        case Harm::size_far: image[at + 43] = '\x01'; break;
        case Harm::size_grown: image.replace(at + 40, 4, le32(le32_at(image, at + 40) + 4)); break;
        case Harm::size_zero: image.replace(at + 40, 4, le32(0)); break;
    }
    return image;
}

// Every damage to every entry of images on bases like real ones (literal
// pools with the magic numbers in them), with and without end record, is
// found: the search names the first entry, and the walk from it stops
// where a walk from the known start does, short of a clean end.
TEST(ReaderSearch, FindsEveryDamageOnCodeLikeBases) {
    std::mt19937 rng(7331);
    int fooled = 0, misplaced = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const Bytes base = code_like_base(rng);
        Bytes image = base;
        std::vector<std::size_t> offsets;
        const unsigned entries = 1 + static_cast<unsigned>(rng() % 4);
        for (unsigned i = 0; i < entries; ++i) {
            offsets.push_back(image.size());
            const std::size_t size = 1 + rng() % 90;  // drawn one by one, so that every compiler builds the same
            image += entry_bytes("file" + std::to_string(i), i % 2 ? "" : "nes", random_bytes(size, rng()));
        }
        if (round % 2 == 0) image += end_record();

        const int before = fooled;
        expect_whole(image, base.size(), &fooled);
        if (fooled != before) continue;  // the known start is not the one searched for
        dudozivo_search s;

        for (const std::size_t at : offsets) {
            for (const Harm harm : {Harm::magic, Harm::name, Harm::size_far, Harm::size_grown, Harm::size_zero}) {
                // A grown first size is a lone well-formed header (see the table).
                if (harm == Harm::size_grown && at == offsets.front()) continue;
                SCOPED_TRACE("entry at " + std::to_string(at) + ", harm " + std::to_string(static_cast<int>(harm)));
                const Bytes bad = harmed(image, at, harm);
                dudozivo_walk known;
                dudozivo_entry e;
                dudozivo_walk_begin(&known, u8(bad), bad.size(), base.size());
                while (dudozivo_walk_next(&known, &e)) {
                }
                ASSERT_FALSE(dudozivo_stop_is_clean(known.stop));
                for (const bool with_marks : {false, true}) {
                    std::vector<unsigned char> marks(DUDOZIVO_MARKS_SIZE(bad.size()));
                    ASSERT_EQ(dudozivo_search_start(u8(bad), bad.size(), with_marks ? marks.data() : nullptr, &s), 1);
                    EXPECT_NE(s.damage, DUDOZIVO_LINK_NONE);
                    EXPECT_EQ(s.start, base.size());
                }
            }
        }

        // Cut at every length that is no record boundary: found, from the
        // first entry, broken where the data end. (A cut inside the first
        // magic leaves the base alone; see the table.)
        std::vector<std::size_t> boundaries = offsets;
        const std::uint32_t last_size = le32_at(image, offsets.back() + 40);
        boundaries.push_back(offsets.back() + 44 + last_size + dudozivo_fill_size(last_size));
        for (std::size_t n = base.size() + 4; n < image.size(); ++n) {
            if (std::find(boundaries.begin(), boundaries.end(), n) != boundaries.end()) continue;
            SCOPED_TRACE("cut at " + std::to_string(n));
            const Bytes cut = image.substr(0, n);
            std::size_t plain = 0;
            if (dudozivo_find_start(u8(cut), n, &plain) == 1 && plain < base.size()) {
                ++fooled;  // a header in the base walks cleanly by itself
                continue;
            }
            ASSERT_EQ(dudozivo_search_start(u8(cut), n, nullptr, &s), 1);
            EXPECT_NE(s.damage, DUDOZIVO_LINK_NONE);
            // With nothing whole the end of the data is the only target, and
            // now and then a few bytes of the base that read like a header
            // have a size that leads exactly there; the image is still
            // reported as damaged, from that offset.
            if (s.start != base.size()) {
                ++misplaced;
                EXPECT_LT(s.start, base.size());
            }
        }
    }
    EXPECT_LT(fooled, 300);  // of some 60000 images
    EXPECT_LT(misplaced, 10);
}

// Bases that carry the magic numbers, older images and random bytes list
// whole, from the base's length.
TEST(ReaderSearch, NoFalseAlarmOnBases) {
    std::mt19937 rng(4242);
    int fooled = 0;
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        const std::size_t size = 1 + rng() % 50;
        const Bytes chain = entry_bytes("x", "bin", random_bytes(size, rng())) + E3;
        const Bytes code = code_like_base(rng);
        expect_whole(code + chain, code.size(), &fooled);
        expect_whole(code + chain + end_record(), code.size(), &fooled);
        const std::size_t noise_size = rng() % 4096;
        const Bytes noise = random_bytes(noise_size, rng());
        expect_whole(noise + chain, noise.size(), &fooled);
        // An older image with its end record as base: its chain is the first
        // whole one, and the new entries follow its end record.
        const Bytes older = code + E1 + end_record();
        expect_whole(older + chain, code.size(), &fooled);
    }
    EXPECT_LT(fooled, 40);  // of 8000 images
}

struct LookupCase {
    const char* name;
    const char* ext;
    bool found;
    std::size_t offset;
};

TEST(ReaderFindEntry, Table) {
    const std::string long_name(31, 'L');
    const std::string too_long(32, 'L');
    const Bytes image = BASE7 + E1 + E2 + entry_bytes(long_name, "bin", "q") + entry_bytes("a", "nes", "second") +
                        end_record() + entry_bytes("after", "end", "x");
    const LookupCase cases[] = {
        {"a", "nes", true, 7},  // the first of two entries of one name
        {"readme", "", true, 59},
        {"readme", nullptr, true, 59},
        {long_name.c_str(), "bin", true, 107},
        {"a", "NES", false, 0},  // bytes compare exactly
        {"a", "ne", false, 0},
        {"readm", "", false, 0},
        {"readme", "x", false, 0},
        {too_long.c_str(), "bin", false, 0},  // longer than the field can hold
        {"after", "end", false, 0},                    // past the end record
        {"", "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "." + (c.ext ? c.ext : "(null)"));
        dudozivo_entry e;
        ASSERT_EQ(dudozivo_find_entry(u8(image), image.size(), 7, c.name, c.ext, &e), c.found ? 1 : 0);
        if (c.found) {
            EXPECT_EQ(e.offset, c.offset);
            EXPECT_EQ(e.data, u8(image) + c.offset + 44);
        }
        // The lookup over a read function finds the same entry.
        Storage storage{&image, {}};
        dudozivo_read_walk w = read_walk(&storage, 7);
        dudozivo_read_entry re;
        ASSERT_EQ(dudozivo_read_find_entry(&w, c.name, c.ext, &re), c.found ? 1 : 0);
        if (c.found) {
            EXPECT_EQ(re.offset, c.offset);
        } else {
            EXPECT_EQ(w.stop, DUDOZIVO_STOP_END_RECORD);
        }
    }
}

TEST(ReaderFindEntry, StopsAtAMalformedRecord) {
    const Bytes image = BASE7 + E1 + "broken record, more than 44 bytes of it......" + E2;
    dudozivo_entry e;
    EXPECT_EQ(dudozivo_find_entry(u8(image), image.size(), 7, "a", "nes", &e), 1);
    EXPECT_EQ(dudozivo_find_entry(u8(image), image.size(), 7, "readme", "", &e), 0);
}

}  // namespace
