// End-to-end tests of dudozivo-list: images made by the built packer (or
// crafted byte for byte) are listed and extracted in a temporary directory;
// standard output, error stream, exit status and extracted files are
// compared exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "test_support.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Right-aligns a number as the listing's offset and size columns do. The "*" takes the column
// width from the argument list, and the cast makes the value match %llu whatever type
// std::uint64_t is. A 64-bit value has at most 20 digits, so it fits buf; one wider than the
// column is printed in full, not cut.
std::string pad_left(std::uint64_t v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%*llu", width, static_cast<unsigned long long>(v));
    return buf;
}

std::string pad_right(const std::string& s, std::size_t width) {
    // The comparison comes before the subtraction because both are unsigned: for a string longer
    // than width the difference would wrap to a huge count. Such a string is returned whole,
    // without padding.
    return s + std::string(width > s.size() ? width - s.size() : 0, ' ');
}

// The part of a listing line that repeats the packer's report line.
std::string report_tail(const std::string& name, const std::string& ext, std::uint32_t p = 0, std::uint32_t c = 0) {
    // A name of 31 bytes, the longest the header holds with its zero byte, still leaves one space
    // before the extension. A three-letter extension gets one space from the padding and one from
    // the literal. Entries without iNES checksums use the zero defaults.
    return pad_right(name, 32) + pad_right(ext, 4) + " " + checksum_column(p, c);
}

// Builds one expected listing line. The tail comes either from report_tail or, in the round trip
// test, straight out of the packer's own output, so the two programs are compared with each other
// there.
std::string entry_line(std::uint64_t offset, std::uint64_t size, const std::string& tail) {
    return "<ENTRY> " + pad_left(offset, 10) + " " + pad_left(size, 10) + " " + tail + "\n";
}

// The singular is used for exactly one, so zero reads "0 entries, ... 0 bytes follow". trailing
// counts the bytes from the place where the walk stopped to the end of the image, including a
// damaged record's own bytes.
std::string total_line(std::size_t entries, bool end_record, std::size_t trailing) {
    return "<TOTAL> " + std::to_string(entries) + (entries == 1 ? " entry, " : " entries, ") +
           (end_record ? "end record present, " : "no end record, ") + std::to_string(trailing) +
           (trailing == 1 ? " byte follows\n" : " bytes follow\n");
}

// Length of a whole record: 4 bytes of magic, 32 of name, 4 of extension and 4 of size make 44,
// then the data and its fill up to a multiple of 4. Five bytes give 44 + 5 + 3 = 52; eight give 52
// too, because the outer % 4 turns a fill of 4 into 0.
std::size_t entry_length(std::size_t size) { return 44 + size + (4 - size % 4) % 4; }

// Every file under dir, as paths relative to it, directories included.
std::set<std::string> tree(const fs::path& dir) {
    std::set<std::string> names;
    // Directories are kept in the set so that a comparison also catches a stray empty directory,
    // not just stray files.
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(e.path(), dir).string());
    return names;
}

// Googletest builds a new fixture object for each test, so each starts with its own TempDir and no
// test relies on files left by another. Both programs run with that directory as their working
// directory, which lets the expected messages hold short relative names such as "img.bin".
class ListCli : public ::testing::Test {
protected:
    TempDir dir;

    std::string path(const std::string& name) const { return dir.file(name); }
    void put(const std::string& name, const Bytes& bytes) const { write_file(path(name), bytes); }
    // Comparing the optional directly with the expected bytes makes an absent value fail the check
    // instead of being dereferenced. Tests that write *get(...) first assert that the packer
    // exited with 0.
    std::optional<Bytes> get(const std::string& name) const { return read_file(path(name)); }

    RunResult list(const std::vector<std::string>& args, RunOptions options = {}) const {
        // Overwrites whatever cwd the caller passed. A test that needs another working directory
        // has to call run_program itself, as ExtractionStaysInsideTheDirectory does.
        options.cwd = dir.path().string();
        return run_program(DUDOZIVO_LIST_EXE, args, options);
    }
    RunResult pack(const std::vector<std::string>& args) const {
        RunOptions options;
        options.cwd = dir.path().string();
        return run_program(DUDOZIVO_EXE, args, options);
    }
};

// One file given to the packer, with the name and extension expected back. They differ from the
// path where the header's fields are too short: "level.nesfile" comes back as "level" and "nes".
struct Input {
    std::string path;  // under in/
    Bytes bytes;
    std::string name;  // as the header holds them
    std::string ext;
};

// Parameters of one packer run: the length of the base in front of the first entry, whether -c
// adds the end record, and a seed that makes the run's contents reproducible.
struct RoundTrip {
    std::size_t base_length;
    bool end_record;
    std::uint32_t seed;
};

// Images made by the packer list with the names, extensions, sizes and
// checksums the packer printed, at the offsets the layout gives, and
// extract to the very bytes that went in.
TEST_F(ListCli, RoundTripsThroughThePacker) {
    // The base lengths leave every remainder modulo 4 (7 gives 3, 64 gives 0, 1 gives 1, 30 gives
    // 2), so both aligned and unaligned images occur. They also sit close to 4096 on one side and
    // exactly on it.
    const RoundTrip trips[] = {{7, true, 1}, {7, false, 2}, {64, true, 3}, {1, false, 4}, {4093, true, 5},
                               {4096, false, 6}, {30, true, 7}};
    for (const auto& trip : trips) {
        SCOPED_TRACE("base of " + std::to_string(trip.base_length) + (trip.end_record ? " with -c" : ""));
        // Each trip starts from an empty directory; otherwise out/ from the trip before would make
        // extraction without -f report existing files, and tree() would see old names.
        fs::remove_all(dir.path());
        fs::create_directories(dir.path() / "in");
        // Each trip gets a block of a thousand seeds. The increments in the list below run in a
        // fixed order because a braced list is evaluated from left to right, so the contents are
        // the same on every run.
        std::uint32_t seed = trip.seed * 1000;
        // The order matters: the notes expected further down refer to entries by index, at[1]
        // being the image with 3 extra bytes, at[2] the cut one, at[5] the long name and at[6] the
        // false iNES file. New inputs belong at the end, or those indexes must follow.
        std::vector<Input> inputs = {
            {"a.nes", ines_image(1, 1, ++seed), "a", "nes"},
            {"Super Game (J).NES", ines_image(2, 0, ++seed, 3), "Super Game (J)", "NES"},
            {"cut.nes", ines_image(1, 1, ++seed).substr(0, 9000), "cut", "nes"},
            {"README", random_bytes(1 + trip.seed, ++seed), "README", ""},
            {"tune.old.bin", random_bytes(4, ++seed), "tune.old", "bin"},
            {std::string(40, 'L') + ".txt", random_bytes(6, ++seed), std::string(31, 'L'), "txt"},
            {"level.nesfile", random_bytes(3 + 1000 * trip.seed, ++seed), "level", "nes"},
        };
        // The junk behind the .nes extension announces the largest areas and a trainer.
        inputs[6].bytes.replace(4, 4, Bytes("\xFF\xFF\x04\x00", 4));
        // Random sizes, so that every fill length comes up.
        for (int i = 0; i < 4; ++i) {
            // Gives 1 to 200 bytes. Zero must not come up, because the listing treats an entry of
            // size 0 as damage. The cast to unsigned char keeps a byte of 0x80 or more from
            // becoming negative.
            const std::size_t size = 1 + static_cast<unsigned char>(random_bytes(1, ++seed)[0]) % 200u;
            inputs.push_back({"r" + std::to_string(i) + ".dat", random_bytes(size, seed), "r" + std::to_string(i), "dat"});
        }
        put("base.bin", random_bytes(trip.base_length, seed + 77));
        std::vector<std::string> args = {"-b", "base.bin", "-o", "img.bin"};
        if (trip.end_record) args.push_back("-c");
        for (const auto& in : inputs) {
            put("in/" + in.path, in.bytes);
            args.push_back("in/" + in.path);
        }
        const RunResult packed = pack(args);
        ASSERT_EQ(packed.status, 0) << packed.err;

        // The listing repeats every report line of the packer after the
        // offset and size columns.
        std::string entries;
        // offset follows the layout independently of the packer's output, while line_start moves
        // through that output. Searching on from the end of the last match ties each input to its
        // own <JOIN> line, in the order of the arguments.
        std::size_t offset = trip.base_length, line_start = 0;
        for (const auto& in : inputs) {
            line_start = packed.out.find("<JOIN> ", line_start);
            ASSERT_NE(line_start, std::string::npos);
            const std::size_t line_end = packed.out.find('\n', line_start);
            // The 7 is the length of "<JOIN> ". Only the text after it up to the newline is taken,
            // since entry_line adds its own prefix, the two number columns and the newline.
            entries += entry_line(offset, in.bytes.size(), packed.out.substr(line_start + 7, line_end - line_start - 7));
            offset += entry_length(in.bytes.size());
            line_start = line_end;
        }
        const std::string total = total_line(inputs.size(), trip.end_record, 0);
        const std::string start = std::to_string(trip.base_length);

        // The findings, noted on the error stream: the alignment (on the
        // first entry, for all), the three cut or padded iNES images, the
        // name cut to 31 bytes.
        std::vector<std::size_t> at = {trip.base_length};
        // Turns at into running offsets: at[i] is where entry i starts, and the extra last element
        // is where the entries end. With a base of 7 and a first input of 24592 bytes, at[1] is 7
        // + 24636 = 24643.
        for (const auto& in : inputs) at.push_back(at.back() + entry_length(in.bytes.size()));
        const auto note = [](std::size_t offset, const std::string& text) {
            return "img.bin: offset " + std::to_string(offset) + ": note: " + text + "\n";
        };
        std::string notes;
        // The record header is 44 bytes, itself a multiple of 4, and each record is filled to one,
        // so the base length alone decides the alignment of all entries. That is why a single note
        // stands for all of them.
        if (trip.base_length % 4 != 0) {
            notes += note(at[0], "data at offset " + std::to_string(at[0] + 44) +
                                     ", not a multiple of 4 from the start of the file, nor is any entry's after it");
        }
        notes += note(at[1], "3 bytes after the CHR area");
        // The file was cut to 9000 bytes, and 9000 minus the 16-byte iNES header leaves 8984, less
        // than the 16384 bytes of PRG alone.
        notes += note(at[2], "iNES header announces 16384 bytes of PRG and 8192 of CHR, the entry holds 8984 after "
                             "the header; the checksums are zero");
        notes += note(at[5], "name \"" + std::string(31, 'L') + ".txt\" is 31 bytes long: probably cut from a longer one");
        // The planted bytes 0xFF 0xFF are bank counts: 255 * 16384 = 4177920 for PRG and 255 *
        // 8192 = 2088960 for CHR. The 0x04 behind them is the trainer flag, which causes the
        // second note on the same entry.
        notes += note(at[6], "iNES header announces 4177920 bytes of PRG and 2088960 of CHR, the entry holds " +
                                 std::to_string(inputs[6].bytes.size() - 16) + " after the header; the checksums are zero");
        notes += note(at[6], "iNES trainer: the P checksum covers its 512 bytes and leaves out the last 512 of the PRG area");

        // No base is given here, so the start has to be searched for and is reported as "found".
        // The two runs below are told the start, by the base's length or as a number, and must
        // differ only in saying "given".
        const RunResult found = list({"img.bin", "-x", "out"});
        EXPECT_EQ(found.err, notes);
        EXPECT_EQ(found.out, "<START> " + start + " found\n" + entries + total);
        EXPECT_EQ(found.status, 0);
        const RunResult by_base = list({"-b", "base.bin", "img.bin"});
        EXPECT_EQ(by_base.out, "<START> " + start + " given\n" + entries + total);
        EXPECT_EQ(by_base.status, 0);
        const RunResult by_offset = list({"img.bin", "--offset", start});
        EXPECT_EQ(by_offset.out, "<START> " + start + " given\n" + entries + total);
        EXPECT_EQ(by_offset.status, 0);

        std::set<std::string> want_files;
        for (const auto& in : inputs) {
            // Extracted files carry the header's name, not the original path: no in/ in front, no
            // dot when the extension is empty, and the long name cut to 31 letters. Comparing the
            // whole tree afterwards shows that nothing else was written.
            const std::string file = in.ext.empty() ? in.name : in.name + "." + in.ext;
            want_files.insert(file);
            EXPECT_EQ(get("out/" + file), in.bytes) << file;
        }
        EXPECT_EQ(tree(dir.path() / "out"), want_files);
    }
}

// Damage done to an image the packer made; each case gives status 1 and an
// error line naming the offset of the record that is wrong.
TEST_F(ListCli, DamagedImages) {
    // The base ends in the first three bytes of the entry magic, so a near match at offset 4
    // stands right before the real magic at offset 7.
    const Bytes base = "BASE\x70\x41\x17";  // 7 bytes
    const Bytes a = "hello", b = ines_image(1, 0, 9), c = "12345678";
    // With 5, 16400 and 8 bytes of data the records start at 7, 59 and 16503 and the entries end
    // at 16555. The end record is another 44 bytes, making an image of 16599.
    const std::size_t e0 = 7, e1 = e0 + entry_length(a.size()), e2 = e1 + entry_length(b.size()),
                      end = e2 + entry_length(c.size());
    put("base.bin", base);
    put("a.txt", a);
    put("b.nes", b);
    put("c.bin", c);
    ASSERT_EQ(pack({"-c", "-b", "base.bin", "-o", "good.bin", "a.txt", "b.nes", "c.bin"}).status, 0);
    const Bytes good = *get("good.bin");
    ASSERT_EQ(good.size(), end + 44);

    const std::string line_a = entry_line(e0, a.size(), report_tail("a", "txt"));
    const std::string line_b =
        entry_line(e1, b.size(), report_tail("b", "nes", reference_crc32(b.substr(16, 16384)), 0));
    const std::string line_c = entry_line(e2, c.size(), report_tail("c", "bin"));

    // One altered image and what the listing must say about it. out leaves out the start line
    // because the same cases run twice, once with "given" and once with "found"; err leaves out
    // the alignment note, which noted() adds.
    struct Damage {
        const char* what;
        Bytes image;
        std::string out;  // after the start line
        std::string err;
        int status;
    };
    // Overwrites bytes in a copy without changing its length, so all other records keep their
    // offsets. It relies on the replacement staying inside the image.
    const auto with = [&](std::size_t at, const Bytes& bytes) {
        Bytes img = good;
        img.replace(at, bytes.size(), bytes);
        return img;
    };
    const auto at = [](std::size_t offset, const std::string& text) {
        return "img.bin: offset " + std::to_string(offset) + ": " + text + "\n";
    };
    const std::size_t size = good.size();
    // The numbers follow from the layout. A cut at e1 + 144 leaves 100 bytes after the header;
    // changing the first magic byte to 0x71 reads as 0x04174171 because the number is
    // little-endian; and behind the header at e2 lie 8 bytes of data plus the 44 of the end
    // record, hence 52. Only bytes after the end record are a mere note with status 0.
    const Damage cases[] = {
        {"cut inside a header", good.substr(0, e1 + 20), line_a + total_line(1, false, 20),
         at(e1, "record cut short, 20 of 44 bytes"), 1},
        {"cut inside data", good.substr(0, e1 + 44 + 100), line_a + total_line(1, false, 144),
         at(e1, "size 16400 reaches past the end of the image (100 bytes after the header)"), 1},
        {"cut inside the fill", good.substr(0, e0 + 44 + 5 + 1), total_line(0, false, 50),
         at(e0, "fill after 5 bytes of data reaches past the end of the image"), 1},
        {"cut inside the end record", good.substr(0, end + 40), line_a + line_b + line_c + total_line(3, false, 40),
         at(end, "record cut short, 40 of 44 bytes"), 1},
        {"wrong magic", with(e1, "\x71"), line_a + total_line(1, false, size - e1),
         at(e1, "unknown magic number 0x04174171"), 1},
        {"size past the end", with(e2 + 40, le32(0x100000)), line_a + line_b + total_line(2, false, size - e2),
         at(e2, "size 1048576 reaches past the end of the image (52 bytes after the header)"), 1},
        {"name without its zero byte", with(e1 + 4, Bytes(32, 'n')), line_a + total_line(1, false, size - e1),
         at(e1, "name without a zero byte"), 1},
        {"extension without its zero byte", with(e2 + 36, "binx"), line_a + line_b + total_line(2, false, size - e2),
         at(e2, "extension without a zero byte"), 1},
        {"size 0", with(e0 + 40, le32(0)), total_line(0, false, size - e0), at(e0, "entry of size 0"), 1},
        {"bytes after the end record", good + "pad", line_a + line_b + line_c + total_line(3, true, 3),
         "img.bin: offset " + std::to_string(size) + ": note: 3 bytes after the end record\n", 0},
    };
    // The base of 7 bytes leaves every entry's data off a multiple of 4: a
    // note on the first entry listed.
    const auto noted = [](const Damage& d) {
        // rfind with position 0 tests for a prefix. When the first record is already damaged no
        // entry is listed, and the alignment note, which belongs to the first listed entry, must
        // be absent.
        const bool listed = d.out.rfind("<ENTRY>", 0) == 0;
        return (listed ? "img.bin: offset 7: note: data at offset 51, not a multiple of 4 from the start of the "
                         "file, nor is any entry's after it\n"
                       : std::string()) +
               d.err;
    };
    for (const auto& d : cases) {
        SCOPED_TRACE(d.what);
        put("img.bin", d.image);
        const RunResult r = list({"-b", "base.bin", "img.bin"});
        EXPECT_EQ(r.out, "<START> 7 given\n" + d.out);
        EXPECT_EQ(r.err, noted(d));
        EXPECT_EQ(r.status, d.status);
    }

    // Without the base's length the search finds the same damage, and the
    // listing starts at the first entry.
    for (const auto& d : cases) {
        SCOPED_TRACE(std::string(d.what) + ", searched");
        put("img.bin", d.image);
        const RunResult r = list({"img.bin"});
        EXPECT_EQ(r.out, "<START> 7 found\n" + d.out);
        EXPECT_EQ(r.err, noted(d));
        EXPECT_EQ(r.status, d.status);
    }
}

// With the start searched for, damage to any one entry of an image (with and
// without end record) is found: the listing runs from the first entry to the
// damage, whose offset the error line names, and the status is 1. The base
// carries both magic numbers in a literal pool, as a loader's code does.
TEST_F(ListCli, DamageFoundWithoutTheBase) {
    // The literals are kept apart and given explicit lengths so that a hex escape cannot swallow
    // following letters. Read as a record, the magic at offset 3 has a zero byte in its name and
    // extension and a size of 8 at offset 43. Its data would end at offset 55, inside the trailing
    // text, where no record follows: only the broken chain gives it away.
    const Bytes base = "LDR" + Bytes("\x70\x41\x17\x04", 4) + le32(44) + le32(32) + le32(4) + Bytes("\x17\x04\x70\x41", 4) +
                       le32(1) + le32(0x08000100) + le32(2) + le32(3) + le32(255) + le32(8) + "code, and more code";
    const std::string note = "img.bin: offset 3: note: entry magic number before the start, not linked to the chain\n";
    // The base of 66 bytes leaves every entry's data off a multiple of 4,
    // noted on the first entry listed.
    const std::string align = "img.bin: offset 66: note: data at offset 110, not a multiple of 4 from the start of "
                              "the file, nor is any entry's after it\n";
    const struct {
        std::string path, name, ext;
        Bytes data;
    } inputs[] = {{"hello.txt", "hello", "txt", "Hello, world"},
                  {"tune.bin", "tune", "bin", random_bytes(333, 5)},
                  {"README", "README", "", "read me\n"}};
    put("base.bin", base);
    std::vector<std::size_t> offsets;
    std::vector<std::string> lines;
    // The base is 66 bytes long, so the three entries of 12, 333 and 8 bytes start at 66, 122 and
    // 502 and end at 554.
    std::size_t offset = base.size();
    for (const auto& in : inputs) {
        put(in.path, in.data);
        offsets.push_back(offset);
        lines.push_back(entry_line(offset, in.data.size(), report_tail(in.name, in.ext)));
        offset += entry_length(in.data.size());
    }
    for (const bool closed : {false, true}) {
        std::vector<std::string> args = {"-b", "base.bin", "-o", "good.bin", "hello.txt", "tune.bin", "README"};
        if (closed) args.push_back("-c");
        ASSERT_EQ(pack(args).status, 0);
        const Bytes good = *get("good.bin");
        // Checks the computed layout against the packer before any damage is done, since the
        // offsets used below to place the damage depend on it.
        ASSERT_EQ(good.size(), offset + (closed ? 44 : 0));

        // The whole image lists whole, with the pool's magic noted.
        put("img.bin", good);
        RunResult r = list({"img.bin"});
        EXPECT_EQ(r.out, "<START> " + std::to_string(base.size()) + " found\n" + lines[0] + lines[1] + lines[2] +
                             total_line(3, closed, 0));
        EXPECT_EQ(r.err, note + align);
        EXPECT_EQ(r.status, 0);

        // Damages each entry in turn, always starting from the good image, so that one fault is
        // present at a time. Entry 0 matters most: its start must be reported even though the
        // record there is broken.
        for (std::size_t k = 0; k < offsets.size(); ++k) {
            const std::size_t at = offsets[k];
            // Bytes from the damaged record to the end of the image. All of them count as trailing
            // in the total line, and 44 fewer are left for the record's data.
            const std::size_t left = good.size() - at;
            const std::size_t size = inputs[k].data.size();
            const struct {
                const char* what;
                std::size_t field;
                Bytes bytes;
                std::string err;
            } harms[] = {
                {"magic zeroed", 0, Bytes(4, '\0'), "unknown magic number 0x00000000"},
                {"name's zero bytes overwritten", 4 + inputs[k].name.size(),
                 Bytes(32 - inputs[k].name.size(), 'Z'), "name without a zero byte"},
                {"size's top byte set", 43, "\x01",
                 "size " + std::to_string(size + 0x01000000) + " reaches past the end of the image (" +
                     std::to_string(left - 44) + " bytes after the header)"},
                {"size zeroed", 40, Bytes(4, '\0'), "entry of size 0"},
            };
            for (const auto& h : harms) {
                SCOPED_TRACE(std::string(h.what) + " in entry " + std::to_string(k) + (closed ? ", -c" : ""));
                Bytes bad = good;
                bad.replace(at + h.field, h.bytes.size(), h.bytes);
                put("img.bin", bad);
                std::string out = "<START> " + std::to_string(base.size()) + " found\n";
                for (std::size_t i = 0; i < k; ++i) out += lines[i];
                r = list({"img.bin"});
                EXPECT_EQ(r.out, out + total_line(k, false, left));
                // With k equal to 0 no entry is listed and the alignment note falls away, while
                // the note on the pool's magic is still expected, as it concerns the base.
                EXPECT_EQ(r.err, note + (k > 0 ? align : "") + "img.bin: offset " + std::to_string(at) + ": " + h.err + "\n");
                EXPECT_EQ(r.status, 1);
            }
        }
    }
}

// One flipped bit in the first entry's size field: the search then finds
// the damage, or takes the second entry for the start and leaves the first
// header before it. That header reads like the packer's, so it is a
// finding, and --check fails on every one of the 32 flips; the magic among
// the base's constants stays a note, under --check too.
TEST_F(ListCli, FlippedBitInTheFirstSizeFailsTheCheck) {
    const Bytes base = "LDR" + Bytes("\x70\x41\x17\x04", 4) + le32(44) + le32(32) + le32(4) + random_bytes(1001, 8);
    const std::string pool = "img.bin: offset 3: note: entry magic number before the start, not linked to the chain\n";
    put("base.bin", base);
    put("a.nes", ines_image(1, 1, 3));
    put("b.txt", "notes");
    put("c.bin", random_bytes(333, 4));
    const std::size_t first = base.size();
    for (const bool closed : {false, true}) {
        std::vector<std::string> args = {"-b", "base.bin", "-o", "good.bin", "a.nes", "b.txt", "c.bin"};
        if (closed) args.push_back("-c");
        ASSERT_EQ(pack(args).status, 0);
        const Bytes good = *get("good.bin");
        put("img.bin", good);
        RunResult r = list({"--check", "img.bin"});
        EXPECT_EQ(r.err, pool);
        EXPECT_EQ(r.status, 0);
        int started_later = 0;
        for (unsigned bit = 0; bit < 32; ++bit) {
            SCOPED_TRACE("bit " + std::to_string(bit) + (closed ? ", -c" : ""));
            Bytes bad = good;
            bad[first + 40 + bit / 8] = static_cast<char>(bad[first + 40 + bit / 8] ^ (1 << (bit % 8)));
            put("img.bin", bad);
            r = list({"--check", "img.bin"});
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            r = list({"img.bin"});
            if (r.out.rfind("<START> " + std::to_string(first) + " found\n", 0) == 0) continue;  // the damage found
            ++started_later;
            EXPECT_EQ(r.err.substr(0, pool.size()), pool);
            EXPECT_EQ(r.err.substr(pool.size()).rfind("img.bin: offset " + std::to_string(first) +
                                                          ": note: entry header \"a.nes\" before the start, as the "
                                                          "packer writes them, not linked to the chain\n",
                                                      0),
                      0u)
                << r.err;
        }
        EXPECT_GT(started_later, 0);  // the case the finding is for came up
    }
}

// A truncated image, without -b: the listing runs up to the record that the
// end of the data cuts, and the error line names it.
TEST_F(ListCli, TruncatedImageWithoutTheBase) {
    // 1000 is a multiple of 4, so the data of every entry is aligned and the expected error stream
    // holds the cut record's line alone.
    put("base.bin", random_bytes(1000, 1));
    put("a.nes", ines_image(1, 1, 2));
    put("b.txt", "notes");
    ASSERT_EQ(pack({"-c", "-b", "base.bin", "-o", "good.bin", "a.nes", "b.txt"}).status, 0);
    const Bytes good = *get("good.bin");
    const Bytes a = ines_image(1, 1, 2);
    const std::size_t e1 = 1000 + entry_length(a.size()), end = e1 + entry_length(5);
    ASSERT_EQ(good.size(), end + 44);
    // The P checksum covers the 16384 bytes of PRG right after the 16-byte iNES header, the C
    // checksum the 8192 bytes of CHR behind them.
    const std::string line_a = entry_line(1000, a.size(), report_tail("a", "nes", reference_crc32(a.substr(16, 16384)),
                                                                       reference_crc32(a.substr(16 + 16384, 8192))));
    const std::string line_b = entry_line(e1, 5, report_tail("b", "txt"));
    const auto at = [](std::size_t offset, const std::string& text) {
        return "img.bin: offset " + std::to_string(offset) + ": " + text + "\n";
    };
    // The cuts fall in a header, in data, in the fill and in the end record. At e1 + 50 the header
    // and all 5 data bytes are there but just one of the 3 fill bytes, which still counts as a cut
    // entry. In the first two cuts not even one entry is whole, yet the start must be found at
    // 1000.
    const struct {
        std::size_t length;
        std::string out;  // after the start line
        std::string err;
    } cuts[] = {
        {1000 + 30, total_line(0, false, 30), at(1000, "record cut short, 30 of 44 bytes")},
        {1000 + 44 + 100, total_line(0, false, 144),
         at(1000, "size " + std::to_string(a.size()) + " reaches past the end of the image (100 bytes after the header)")},
        {e1 + 2, line_a + total_line(1, false, 2), at(e1, "record cut short, 2 of 44 bytes")},
        {e1 + 20, line_a + total_line(1, false, 20), at(e1, "record cut short, 20 of 44 bytes")},
        {e1 + 50, line_a + total_line(1, false, 50), at(e1, "fill after 5 bytes of data reaches past the end of the image")},
        {end + 40, line_a + line_b + total_line(2, false, 40), at(end, "record cut short, 40 of 44 bytes")},
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.length);
        put("img.bin", good.substr(0, c.length));
        const RunResult r = list({"img.bin"});
        EXPECT_EQ(r.out, "<START> 1000 found\n" + c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
    }
}

// Magic bytes planted in the base, even a whole-looking header, are not
// taken for the first entry, only noted; a walk started on them breaks
// where the planted record's chain does.
TEST_F(ListCli, MagicPlantedInTheBase) {
    const Bytes plant = Bytes("\x70\x41\x17\x04", 4) + "fake" + Bytes(28, '\0') + "bin" + '\0' + le32(8) + "12345678";
    const Bytes base = "xyz" + plant + "not a record, and long enough for a header";
    put("base.bin", base);
    put("data.bin", "payload");
    ASSERT_EQ(pack({"-b", "base.bin", "-o", "img.bin", "data.bin"}).status, 0);
    const std::string line = entry_line(base.size(), 7, report_tail("data", "bin"));

    RunResult r = list({"img.bin"});
    EXPECT_EQ(r.out, "<START> " + std::to_string(base.size()) + " found\n" + line + total_line(1, false, 0));
    EXPECT_EQ(r.err, "img.bin: offset 3: note: entry header \"fake.bin\" before the start, as the packer writes them, "
                     "not linked to the chain\n"
                     "img.bin: offset 97: note: data at offset 141, not a multiple of 4 from the start of the file, "
                     "nor is any entry's after it\n");
    EXPECT_EQ(r.status, 0);

    r = list({"--offset", "3", "img.bin"});
    EXPECT_EQ(r.out, "<START> 3 given\n" + entry_line(3, 8, report_tail("fake", "bin")) +
                         total_line(1, false, base.size() + 52 - 55));
    EXPECT_EQ(r.err, "img.bin: offset 3: note: data at offset 47, not a multiple of 4 from the start of the file, nor "
                     "is any entry's after it\n"
                     "img.bin: offset 55: unknown magic number 0x20746F6E\n");
    EXPECT_EQ(r.status, 1);
}

// Builds a record byte for byte, for names that no ordinary packer run would give. The resizes
// both pad and cut: a name of 32 bytes or more, or an extension of 4 or more, would leave its
// field without a zero byte. The last resize adds the fill that entry_length counts.
Bytes crafted_entry(const Bytes& name, const Bytes& ext, const Bytes& data) {
    Bytes name_field = name, ext_field = ext;
    name_field.resize(32, '\0');
    ext_field.resize(4, '\0');
    Bytes out = Bytes("\x70\x41\x17\x04", 4) + name_field + ext_field + le32(static_cast<std::uint32_t>(data.size())) + data;
    out.resize(out.size() + (4 - data.size() % 4) % 4, '\0');
    return out;
}

// Names that would lead out of DIR, or that are no file names, are refused
// one by one; the other entries are extracted, and nothing is written
// anywhere but in DIR.
TEST_F(ListCli, ExtractionStaysInsideTheDirectory) {
    struct Crafted {
        Bytes name, ext;
        std::string shown_name, shown_ext;  // as the listing spells them
        std::string refusal;                // empty: extracted
    };
    // shown_name is the listing's spelling, with a backslash doubled and a newline as \x0A, so
    // that a name cannot break a line. Name and extension are judged separately: "." with "txt"
    // would join to the harmless "..txt" but is refused for its name, and "/.." is refused
    // although the name before it is fine.
    const Crafted entries[] = {
        {"good", "bin", "good", "bin", ""},
        {"../x", "", "../x", "", "name \"../x\" holds a path separator"},
        {"a/b", "", "a/b", "", "name \"a/b\" holds a path separator"},
        {"..", "", "..", "", "name \"..\" is a directory name"},
        {".", "txt", ".", "txt", "name \".\" is a directory name"},
        {"", "bin", "", "bin", "name \"\" is empty"},
        {"..\\..\\y", "", "..\\\\..\\\\y", "", "name \"..\\\\..\\\\y\" holds a path separator"},
        {"new\nline", "", "new\\x0Aline", "", "name \"new\\x0Aline\" holds a control byte"},
        {"up", "/..", "up", "/..", "extension \"/..\" holds a path separator"},
        {"dots", "..", "dots", "..", "extension \"..\" is a directory name"},
        {"also", "", "also", "", ""},
    };
    // Four bytes of base put the data of the first entry at offset 48. Everything is aligned, so
    // no alignment note mixes with the refusals.
    Bytes image = "BOOT";
    std::string out = "<START> 4 given\n";
    std::string err;
    std::size_t offset = 4;
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        const auto& e = entries[i];
        const Bytes data = "data " + std::to_string(i);
        image += crafted_entry(e.name, e.ext, data);
        out += entry_line(offset, data.size(), report_tail(e.shown_name, e.shown_ext));
        // A refused entry keeps its listing line; the refusal goes to the error stream only. The
        // image is named there as it was given on the command line, with "../", because this run
        // works inside work/.
        if (!e.refusal.empty()) err += "../img.bin: offset " + std::to_string(offset) + ": " + e.refusal + ", not extracted\n";
        offset += entry_length(data.size());
    }
    out += total_line(std::size(entries), false, 0);
    put("img.bin", image);
    fs::create_directories(dir.path() / "work" / "out" / "a");  // so that a/b could land somewhere

    RunOptions in_work;
    in_work.cwd = path("work");
    const RunResult r = run_program(DUDOZIVO_LIST_EXE, {"--offset", "4", "-x", "out", "../img.bin"}, in_work);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, 1);
    // The tree is taken from the top directory, not from out/, so that a file that "../x" might
    // have left in work/ would show up. The directory work/out/a must still be empty.
    EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"img.bin", "work", "work/out", "work/out/a",
                                                          "work/out/good.bin", "work/out/also"}));
    EXPECT_EQ(get("work/out/good.bin"), "data 0");
    EXPECT_EQ(get("work/out/also"), "data 10");
}

// Files that exist in DIR are kept unless -f; -f replaces the name itself,
// so a symbolic or hard link there never leads the bytes to another file.
TEST_F(ListCli, ExistingFilesAndLinks) {
    // The first entry takes 44 + 9 + 3 = 56 bytes, which puts the second at offset 60. It is there
    // to show that extraction goes on after "good.bin" has been refused.
    const Bytes image = "BOOT" + crafted_entry("good", "bin", "new bytes") + crafted_entry("other", "", "more");
    put("img.bin", image);
    const std::string listing = "<START> 4 given\n" + entry_line(4, 9, report_tail("good", "bin")) +
                                entry_line(60, 4, report_tail("other", "")) + total_line(2, false, 0);
    struct Case {
        const char* what;
        int kind;  // 0: a regular file, 1: a symbolic link to outside.txt, 2: a hard link of it, 3: a dangling link
        bool force;
    };
    const Case cases[] = {{"regular file", 0, false},  {"regular file, -f", 0, true}, {"symbolic link", 1, false},
                          {"symbolic link, -f", 1, true}, {"hard link", 2, false},      {"hard link, -f", 2, true},
                          {"dangling link", 3, false},  {"dangling link, -f", 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilds out/ for each case so that a file or link left by the one before does not
        // decide the result. remove_all deletes a symbolic link itself, not the file it leads to.
        fs::remove_all(dir.path() / "out");
        fs::create_directory(dir.path() / "out");
        put("outside.txt", "keep me");
        switch (c.kind) {
            case 0: put("out/good.bin", "old"); break;
            // The target of a symbolic link is resolved from the directory that holds the link, so
            // "../outside.txt" in out/ means the file next to out/.
            case 1: fs::create_symlink("../outside.txt", dir.path() / "out/good.bin"); break;
            case 2: fs::create_hard_link(dir.path() / "outside.txt", dir.path() / "out/good.bin"); break;
            default: fs::create_symlink("../missing.txt", dir.path() / "out/good.bin"); break;
        }
        std::vector<std::string> args = {"--offset", "4", "img.bin", "-x", "out"};
        if (c.force) args.push_back("-f");
        const RunResult r = list(args);
        EXPECT_EQ(r.out, listing);
        // Opening the existing name and writing into it would change this file through either kind
        // of link. For the dangling link it would create missing.txt, which the next check rules
        // out.
        EXPECT_EQ(get("outside.txt"), "keep me");
        EXPECT_FALSE(fs::exists(dir.path() / "missing.txt"));
        EXPECT_EQ(get("out/other"), "more");
        if (c.force) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            // is_symlink looks at the name itself without following it, so this shows that -f put
            // a regular file in the link's place.
            EXPECT_FALSE(fs::is_symlink(dir.path() / "out/good.bin"));
            EXPECT_EQ(get("out/good.bin"), "new bytes");
        } else {
            EXPECT_EQ(r.err, "out/good.bin: File exists\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(fs::is_symlink(dir.path() / "out/good.bin"), c.kind == 1 || c.kind == 3);
        }
    }
    // A directory of that name stays, even with -f.
    fs::remove_all(dir.path() / "out");
    fs::create_directories(dir.path() / "out/good.bin");
    // Also covers short options joined in one argument, with x taking the next one as its value,
    // and a trailing slash on the directory, which must not be doubled in the message.
    const RunResult r = list({"--offset", "4", "img.bin", "-fx", "out/"});
    EXPECT_EQ(r.err, "out/good.bin: Is a directory\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_directory(dir.path() / "out/good.bin"));
}

// A write that fails during extraction (here at a file size limit below
// the entry's size) leaves no part of the file behind; the run goes on
// with the next entry and fails.
TEST_F(ListCli, FailedWriteLeavesNoPartialFile) {
    put("img.bin", "BOOT" + crafted_entry("big", "bin", random_bytes(3000, 5)) + crafted_entry("ok", "", "fine"));
    RunOptions limited;
    limited.file_size_limit = 1000;
    const RunResult r = list({"--offset", "4", "-x", "out", "img.bin"}, limited);
    EXPECT_EQ(r.out, "<START> 4 given\n" + entry_line(4, 3000, report_tail("big", "bin")) +
                         entry_line(4 + entry_length(3000), 4, report_tail("ok", "")) + total_line(2, false, 0));
    EXPECT_EQ(r.err, "out/big.bin: File too large\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"img.bin", "out", "out/ok"}));
    EXPECT_EQ(get("out/ok"), "fine");
}

// Of entries of one name, -x writes the first, the one a lookup finds; each
// later one is left out with a note, with -f too, and the run does not fail
// for it. A file that exists beforehand is kept or replaced as for any
// entry.
TEST_F(ListCli, EntriesOfOneNameExtractTheFirst) {
    put("img.bin", "BOOT" + crafted_entry("same", "bin", "first") + crafted_entry("other", "", "x") +
                       crafted_entry("same", "bin", "second") + crafted_entry("same", "bin", "third"));
    const auto line = [](std::size_t at, const std::string& text) {
        return "img.bin: offset " + std::to_string(at) + ": note: " + text + "\n";
    };
    std::string later;
    for (const std::size_t at : {104u, 156u}) {
        later += line(at, "name \"same.bin\" also at offset 4; a lookup finds only that one") +
                 line(at, "not extracted: \"same.bin\" stands for the entry at offset 4, the one a lookup finds");
    }
    const struct {
        const char* what;
        bool force;
        const char* before;  // what out/same.bin holds before the run; null: missing
        std::string err_first;
        int status;
        const char* after;
    } cases[] = {
        {"new directory", false, nullptr, "", 0, "first"},
        {"new directory, -f", true, nullptr, "", 0, "first"},
        {"file there", false, "old", "out/same.bin: File exists\n", 1, "old"},
        {"file there, -f", true, "old", "", 0, "first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path() / "out");
        if (c.before != nullptr) {
            fs::create_directory(dir.path() / "out");
            put("out/same.bin", c.before);
        }
        std::vector<std::string> args = {"--offset", "4", "img.bin", "-x", "out"};
        if (c.force) args.push_back("-f");
        const RunResult r = list(args);
        EXPECT_EQ(r.err, c.err_first + later);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(get("out/same.bin"), c.after);
        EXPECT_EQ(get("out/other"), "x");
        EXPECT_EQ(tree(dir.path() / "out"), (std::set<std::string>{"same.bin", "other"}));
    }
}

// Images with no entries: the packer run with options only.
TEST_F(ListCli, ImagesWithoutEntries) {
    put("base.bin", "0123456789");
    ASSERT_EQ(pack({"-b", "base.bin", "-o", "plain.bin"}).status, 0);
    ASSERT_EQ(pack({"-b", "base.bin", "-o", "closed.bin", "-c"}).status, 0);

    RunResult r = list({"-b", "base.bin", "plain.bin"});
    EXPECT_EQ(r.out, "<START> 10 given\n" + total_line(0, false, 0));
    EXPECT_EQ(r.status, 0);
    // Without entries or an end record nothing marks where the base ends, so the search fails and
    // asks for the start. In closed.bin the end record alone is enough to find offset 10.
    r = list({"plain.bin"});
    EXPECT_EQ(r.err, "plain.bin: no chain of entries found; give -b BASEFILE or --offset N\n");
    EXPECT_EQ(r.status, 1);
    r = list({"closed.bin"});
    EXPECT_EQ(r.out, "<START> 10 found\n" + total_line(0, true, 0));
    EXPECT_EQ(r.status, 0);
    put("empty.bin", "");
    // An offset equal to the image's length is valid and gives an empty listing, even for a file
    // of 0 bytes. DIR is created all the same.
    r = list({"--offset", "0", "empty.bin", "-x", "out"});
    EXPECT_EQ(r.out, "<START> 0 given\n" + total_line(0, false, 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::is_directory(dir.path() / "out"));
}

// Command line mistakes end with status 2 and the hint, while trouble with files or images gives
// 1. None of the named files exist here, so a message about a missing file would show that the
// arguments were not checked first.
TEST_F(ListCli, UsageErrors) {
    const std::string hint = "Try 'dudozivo-list --help' for more information.\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "dudozivo-list: no image given\n"},
        {{"-q", "img.bin"}, "dudozivo-list: unknown option '-q'\n"},
        {{"img.bin", "--offset"}, "dudozivo-list: option '--offset' needs a value\n"},
        {{"img.bin", "--offset", "ten"}, "dudozivo-list: invalid offset 'ten'\n"},
        {{"a.bin", "b.bin"}, "dudozivo-list: one image at a time; 'b.bin' is one too many\n"},
        {{"-b", "base.bin", "--offset=4", "img.bin"}, "dudozivo-list: -b and --offset cannot be used together\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = list(c.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err + hint);
        EXPECT_EQ(r.status, 2);
    }
}

TEST_F(ListCli, HelpAndVersion) {
    for (const char* opt : {"-h", "--help"}) {
        // No img.bin is created, so these runs succeed only if the help is printed without opening
        // the image.
        const RunResult r = list({"img.bin", opt});
        EXPECT_EQ(r.out.rfind("usage: dudozivo-list [-f] [-b BASEFILE | --offset N] [-x DIR] [--check] [--json]\n"
                              "                     [--max-size SIZE] [--] IMAGE\n",
                              0),
                  0u);
        for (const char* documented : {"--base", "--offset", "--extract", "--force", "--check", "--json",
                                       "--max-size", "--version", "<START>", "<ENTRY>", "<TOTAL>", "<SIZE>",
                                       "Exit status"}) {
            EXPECT_NE(r.out.find(documented), std::string::npos) << documented;
        }
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    const RunResult r = list({"--version"});
    EXPECT_EQ(r.out, "dudozivo-list " DUDOZIVO_VERSION "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(ListCli, FileErrors) {
    ::mkdir(path("adir").c_str(), 0755);
    ::mkfifo(path("fifo").c_str(), 0644);
    // 4 bytes of base and a record of 44 + 1 + 3 make 52 bytes, so offset 53 below is the first
    // one past the end.
    put("img.bin", "BOOT" + crafted_entry("a", "", "x"));
    // An empty regular file, used at the end as if it were a directory: making file/sub under it
    // fails with "Not a directory".
    put("file", "");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"missing.bin"}, "missing.bin: No such file or directory\n"},
        {{"adir"}, "adir: Is a directory\n"},
        {{"fifo"}, "fifo: Invalid argument\n"},  // refused at once, never read
        {{""}, "No such file or directory\n"},
        {{"-b", "nobase.bin", "img.bin"}, "nobase.bin: No such file or directory\n"},
        {{"-b", "adir", "img.bin"}, "adir: Is a directory\n"},
        {{"--offset", "53", "img.bin"}, "img.bin: offset 53: past the end of the image (52 bytes)\n"},
    };
    for (const auto& c : cases) {
        RunOptions quick;
        // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
        // limit turns such a hang into a failed check instead of stopping the whole test run.
        quick.timeout_seconds = 10;
        const RunResult r = list(c.args, quick);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
    }
    // A directory that cannot be made: the listing goes on, nothing is written.
    const RunResult r = list({"--offset", "4", "img.bin", "-x", "file/sub"});
    EXPECT_EQ(r.out, "<START> 4 given\n" + entry_line(4, 1, report_tail("a", "")) + total_line(1, false, 0));
    EXPECT_EQ(r.err, "file/sub: Not a directory\n");
    EXPECT_EQ(r.status, 1);
}

// After "--" the name "-x.bin" is the image; before it, the same argument would read as -x with a
// directory. The second run avoids that with "./" and also covers an offset that follows the
// image, as a separate argument and in hexadecimal.
TEST_F(ListCli, OptionsAroundTheImageAndAfterDoubleDash) {
    put("-x.bin", "BOOT" + crafted_entry("a", "", "x"));
    const std::string listing = "<START> 4 given\n" + entry_line(4, 1, report_tail("a", "")) + total_line(1, false, 0);
    EXPECT_EQ(list({"--offset=4", "--", "-x.bin"}).out, listing);
    EXPECT_EQ(list({"./-x.bin", "--offset", "0x4"}).out, listing);
}

// With standard output closed, no listing line may end up in an extracted
// file; the lost output makes the run fail.
TEST_F(ListCli, StandardOutputThatCannotBeWritten) {
    put("img.bin", "BOOT" + crafted_entry("a", "bin", "exact"));
    RunOptions closed;
    // POSIX gives a newly opened file the lowest free descriptor. With standard output closed that
    // can be descriptor 1, and listing text written there would land in out/a.bin, so its exact
    // content is checked.
    closed.stdout_mode = Stdout::closed;
    const RunResult r = list({"--offset", "4", "-x", "out", "img.bin"}, closed);
    EXPECT_EQ(get("out/a.bin"), "exact");
    EXPECT_EQ(r.err, "stdout: Bad file descriptor\n");
    EXPECT_EQ(r.status, 1);

    // A reader that takes the first line and goes, as `| head -n 1` does,
    // costs no extracted file: the run goes on and reports the lost lines.
    Bytes many = "BOOT";
    // Each listing line is at least 68 bytes long, so 3000 of them come to more than 200000 bytes,
    // over the 64 KiB a Linux pipe holds by default. The program therefore meets the closed pipe
    // while entries are still to be extracted.
    for (int i = 0; i < 3000; ++i) many += crafted_entry(std::string("f").append(std::to_string(i)), "bin", "x");
    put("many.bin", many);
    RunOptions first_line;
    first_line.stdout_mode = Stdout::first_line;
    const RunResult piped = list({"--offset", "4", "-x", "many", "many.bin"}, first_line);
    EXPECT_EQ(piped.out, "<START> 4 given\n");
    EXPECT_EQ(piped.err, "stdout: Broken pipe\n");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(get("many/f0.bin"), "x");
    EXPECT_EQ(get("many/f2999.bin"), "x");
    // Counts the files as well as checking the first and last, so that neither a gap in between
    // nor a leftover file goes unnoticed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("many")), {}), 3000);
}

}  // namespace
