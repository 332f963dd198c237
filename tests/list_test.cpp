// The lister's pure parts: its command line, and the checks and spellings
// of entry names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "image/reader.h"
#include "list/checks.hpp"
#include "list/extract.hpp"
#include "list/pieces.hpp"
#include "list/options.hpp"
#include "list/search.hpp"
#include "program/program.hpp"
#include "test_support.hpp"

using namespace dudozivo;

namespace {

struct OptionCase {
    std::vector<const char*> args;
    ListAction action;
    const char* image = nullptr;
    const char* base = nullptr;
    bool offset_given = false;
    std::uint64_t offset = 0;
    const char* dir = nullptr;
    bool force = false;
    const char* error = "";
};

std::string shown(const char* s) { return s ? s : "(null)"; }

TEST(ListOptions, Table) {
    using A = ListAction;
    const OptionCase cases[] = {
        {{"img"}, A::run, "img"},
        {{"-b", "base.bin", "img"}, A::run, "img", "base.bin"},
        {{"img", "-b", "base.bin"}, A::run, "img", "base.bin"},
        {{"-bbase.bin", "img"}, A::run, "img", "base.bin"},
        {{"--base", "b", "img"}, A::run, "img", "b"},
        {{"--base=b", "img"}, A::run, "img", "b"},
        {{"-b", "-x", "img"}, A::run, "img", "-x"},  // a value is taken whatever it holds
        {{"--offset", "64", "img"}, A::run, "img", nullptr, true, 64},
        {{"img", "--offset=0x1F"}, A::run, "img", nullptr, true, 31},
        {{"--offset", "0", "img"}, A::run, "img", nullptr, true, 0},
        {{"-x", "out", "img"}, A::run, "img", nullptr, false, 0, "out"},
        {{"img", "--extract=out", "-f"}, A::run, "img", nullptr, false, 0, "out", true},
        {{"-fx", "out", "img"}, A::run, "img", nullptr, false, 0, "out", true},
        {{"-fxout", "img"}, A::run, "img", nullptr, false, 0, "out", true},
        {{"--force", "-x", "a", "-x", "b", "img"}, A::run, "img", nullptr, false, 0, "b", true},  // the last counts
        {{"--", "-img"}, A::run, "-img"},
        {{"-f", "--", "--help"}, A::run, "--help", nullptr, false, 0, nullptr, true},
        {{"-"}, A::run, "-"},
        {{"-h"}, A::help},
        {{"img", "--help", "--bogus"}, A::help},
        {{"-fh"}, A::help},
        {{"--version", "a", "b"}, A::version},
        {{}, A::usage_error, nullptr, nullptr, false, 0, nullptr, false, "no image given"},
        {{"-f"}, A::usage_error, nullptr, nullptr, false, 0, nullptr, false, "no image given"},
        {{"a", "b"}, A::usage_error, nullptr, nullptr, false, 0, nullptr, false, "one image at a time; 'b' is one too many"},
        {{"-z", "img"}, A::usage_error, nullptr, nullptr, false, 0, nullptr, false, "unknown option '-z'"},
        {{"-fz", "img"}, A::usage_error, nullptr, nullptr, false, 0, nullptr, false, "unknown option '-z'"},
        {{"--bogus=1", "img"}, A::usage_error, nullptr, nullptr, false, 0, nullptr, false, "unknown option '--bogus'"},
        {{"--bas", "b", "img"}, A::usage_error, nullptr, nullptr, false, 0, nullptr, false, "unknown option '--bas'"},
        {{"--bogus", "--help"}, A::usage_error, nullptr, nullptr, false, 0, nullptr, false, "unknown option '--bogus'"},
        {{"img", "-b"}, A::usage_error, nullptr, nullptr, false, 0, nullptr, false, "option '-b' needs a value"},
        {{"img", "--offset"}, A::usage_error, nullptr, nullptr, false, 0, nullptr, false, "option '--offset' needs a value"},
        {{"--force=yes", "img"}, A::usage_error, nullptr, nullptr, false, 0, nullptr, false, "option '--force' takes no value"},
        {{"--offset", "12k", "img"}, A::usage_error, nullptr, nullptr, false, 0, nullptr, false, "invalid offset '12k'"},
        {{"-b", "b", "--offset", "4", "img"}, A::usage_error, nullptr, nullptr, false, 0, nullptr, false,
         "-b and --offset cannot be used together"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const char* a : c.args) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        const ParsedList p = parse_list_options(c.args);
        ASSERT_EQ(p.action, c.action) << p.error;
        EXPECT_EQ(p.error, c.error);
        if (c.action != A::run) continue;
        EXPECT_EQ(shown(p.options.image_path), shown(c.image));
        EXPECT_EQ(shown(p.options.base_path), shown(c.base));
        EXPECT_EQ(p.options.offset_given, c.offset_given);
        EXPECT_EQ(p.options.offset, c.offset);
        EXPECT_EQ(shown(p.options.extract_dir), shown(c.dir));
        EXPECT_EQ(p.options.force, c.force);
    }
}

TEST(ListOptions, Offsets) {
    const struct {
        const char* text;
        bool ok;
        std::uint64_t value;
    } cases[] = {
        {"0", true, 0},
        {"007", true, 7},  // decimal, even with leading zeros
        {"4096", true, 4096},
        {"0x10", true, 16},
        {"0XaBc", true, 0xABC},
        {"18446744073709551615", true, UINT64_MAX},
        {"0xFFFFFFFFFFFFFFFF", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"0x10000000000000000", false, 0},
        {"", false, 0},
        {"0x", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1f", false, 0},
        {"0x1g", false, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t v = 12345;
        EXPECT_EQ(parse_offset(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(ListNames, UnsafeFields) {
    const struct {
        const char* field;
        bool may_be_empty;
        const char* reason;
    } cases[] = {
        {"hello", false, nullptr},
        {"Super Game (J)", false, nullptr},
        {"...", false, nullptr},
        {".hidden", false, nullptr},
        {"\xe3\x83\x86", false, nullptr},  // bytes above 0x7F go through as they are
        {"", true, nullptr},
        {"", false, "is empty"},
        {".", false, "is a directory name"},
        {"..", true, "is a directory name"},
        {"../x", false, "holds a path separator"},
        {"a/b", false, "holds a path separator"},
        {"a\\b", false, "holds a path separator"},
        {"/", true, "holds a path separator"},
        {"a\nb", false, "holds a control byte"},
        {"\x01", true, "holds a control byte"},
        {"x\x7F", false, "holds a control byte"},
    };
    for (const auto& c : cases) {
        const char* r = unsafe_field_reason(c.field, c.may_be_empty);
        EXPECT_EQ(shown(r), shown(c.reason)) << c.field;
    }
}

// The names that a Windows extractor must refuse; the same names are plain
// files on POSIX systems, where the platform adds no rule of its own.
TEST(ListNames, WindowsFileNames) {
    const char* const colon = "holds a colon (a drive or a data stream)";
    const char* const refused_character = "holds a character that Windows refuses in file names";
    const char* const trailing = "ends in a dot or a space";
    const char* const device = "is a reserved device name";
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"a.nes", nullptr},
        {"Super Game (J).nes", nullptr},
        {".hidden", nullptr},
        {"CONSOLE.txt", nullptr},
        {"CO.txt", nullptr},
        {"COM10", nullptr},
        {"LPT", nullptr},
        {"xNUL", nullptr},
        {"NUL_", nullptr},
        {" CON", nullptr},  // leading spaces are kept by Windows
        {"\xe3\x83\x86.bin", nullptr},
        {"a:b", colon},
        {"C:x.bin", colon},
        {"file.txt:stream", colon},
        {"a<b", refused_character},
        {"a>b", refused_character},
        {"say \"hi\"", refused_character},
        {"a|b", refused_character},
        {"what?", refused_character},
        {"*.nes", refused_character},
        {"x.", trailing},
        {"x ", trailing},
        {"a.b.", trailing},
        {"CON", device},
        {"con", device},
        {"CON.txt", device},
        {"Prn.txt", device},
        {"aux.tar.gz", device},
        {"nul", device},
        {"NUL .txt", device},
        {"CON  .x", device},
        {"COM1", device},
        {"com9.bin", device},
        {"COM0", device},
        {"LPT1", device},
        {"lpt5.txt", device},
        {"COM\xB9", device},  // COM with a superscript one in the ANSI code page
        {"CONIN$", device},
        {"conout$.log", device},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(windows_file_name_reason(c.file)), shown(c.reason)) << c.file;
        EXPECT_EQ(platform::file_name_reason(c.file), nullptr) << c.file;  // this build's (POSIX) rule
    }
}

TEST(ListNames, FileNamesAndEscapes) {
    const struct {
        const char* name;
        const char* ext;
        const char* file;
    } files[] = {{"a", "nes", "a.nes"}, {"README", "", "README"}, {"tune.old", "bin", "tune.old.bin"}};
    for (const auto& f : files) {
        char out[FILE_NAME_SIZE];
        entry_file_name(f.name, f.ext, out);
        EXPECT_STREQ(out, f.file);
    }

    const struct {
        const char* field;
        const char* escaped;
    } escapes[] = {
        {"plain name", "plain name"},
        {"a\tb\n", "a\\x09b\\x0A"},
        {"back\\slash", "back\\\\slash"},
        {"\x7F\x1F\x80", "\\x7F\\x1F\x80"},
    };
    for (const auto& e : escapes) {
        char out[ESCAPED_SIZE];
        escape_field(e.field, out);
        EXPECT_STREQ(out, e.escaped);
    }
    // The longest field, all control bytes, fits.
    char out[ESCAPED_SIZE];
    escape_field(std::string(31, '\x01').c_str(), out);
    EXPECT_EQ(std::string(out).size(), 31u * 4);
}

// Images of the shapes the start search meets: bases of random bytes and
// planted magic numbers, whole and broken chains (several interleaved),
// records cut by the end, end records and the end magic before zero fill.
std::string le32_bytes(std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

std::string header(std::uint32_t magic, const std::string& name, const std::string& ext, std::uint32_t size) {
    std::string h = le32_bytes(magic) + name + std::string(32 - name.size(), '\0') + ext +
                    std::string(4 - ext.size(), '\0') + le32_bytes(size);
    return h;
}

std::string random_image(std::mt19937& rng) {
    auto pick = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
    std::string image;
    const unsigned parts = 1 + pick(12);
    for (unsigned i = 0; i < parts; ++i) {
        const std::uint32_t size = 1 + pick(pick(4) == 0 ? 300 : 24);
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>(pick(3) == 0 ? rng() : 0);
        const std::string fill(DUDOZIVO_FILL(size), '\0');
        switch (pick(9)) {
            case 0: image += std::string(pick(40), static_cast<char>(rng())); break;  // base bytes
            case 1: image += le32_bytes(DUDOZIVO_ENTRY_MAGIC_NUM); break;            // a lone magic
            case 2: image += le32_bytes(DUDOZIVO_END_MAGIC_NUM) + std::string(pick(50), '\0'); break;
            case 3: image += header(DUDOZIVO_END_MAGIC_NUM, "", "", 0); break;       // an end record
            case 4: image += header(DUDOZIVO_ENTRY_MAGIC_NUM, "abc", "nes", size + 4 * pick(3)) + data + fill; break;
            case 5: image += header(DUDOZIVO_ENTRY_MAGIC_NUM, "c", "", pick(2) == 0 ? 0 : 0x7FFFFFFF) + data; break;
            case 6: image += header(0x04174171u, "damaged", "bin", size) + data + fill; break;  // a damaged magic
            default: image += header(DUDOZIVO_ENTRY_MAGIC_NUM, "entry", "txt", size) + data + fill; break;
        }
    }
    if (pick(4) == 0) image.resize(image.size() - pick(static_cast<unsigned>(image.size()) + 1));  // cut
    return image;
}

// An image written to a file and opened to be read in pieces, as the
// lister opens its image.
struct OpenedImage {
    std::string path;
    platform::File file;
    std::optional<ImageBytes> bytes;
    OpenedImage() = default;
    OpenedImage(const OpenedImage&) = delete;
    OpenedImage& operator=(const OpenedImage&) = delete;
    ~OpenedImage() { close(); }
    void close() {
        bytes.reset();
        if (file.is_open()) platform::close_file(file);
        file = platform::File{};
    }
};

void write_and_open(const std::string& path, const std::string& image, OpenedImage* opened,
                    BytesLimits limits = {}) {
    opened->close();
    testing_support::write_file(path, image);
    opened->path = path;
    std::uint64_t length = 0;
    opened->file = platform::open_regular_for_read(opened->path.c_str(), UINT64_MAX, &length);
    ASSERT_TRUE(opened->file.is_open());
    opened->bytes.emplace(opened->file, length, opened->path.c_str(), limits);
}

// Reads of a few bytes at a time, in blocks so small that every header
// straddles two or more of them and the run is read afresh all the time.
const BytesLimits TINY_READS{16, 3, 64};

// The bounded search over a mapped file gives what reader.h's marked search
// gives, with the lister's limits and with limits so small that pieces,
// the marks' window and the givings back all come into play.
TEST(ListSearch, BoundedSearchFindsWhatTheMarkedSearchFinds) {
    testing_support::TempDir dir;
    std::mt19937 rng(20250611);
    // Marks beyond the window in blocks of one byte (8 offsets), two of them
    // in memory: blocks go out to the scratch file and come back all the time.
    const SearchLimits tight{8, 2, 1, 2};
    // Blocks of 16 bytes (128 offsets each), where a block's number and
    // its place in the scratch file differ.
    const SearchLimits blocks{8, 2, 16, 2};
    const SearchLimits small{64, 3, 4, 3};
    int found = 0, damaged = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string image = random_image(rng);
        const std::string path = dir.file("image" + std::to_string(i % 8));

        std::vector<unsigned char> marks(DUDOZIVO_MARKS_SIZE(image.size()));
        dudozivo_search expected{};
        const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
        const bool expected_ok = dudozivo_search_start(bytes, image.size(), marks.data(), &expected) != 0;
        found += expected.found;
        damaged += expected.damage != DUDOZIVO_LINK_NONE;

        for (const BytesLimits& reads : {BytesLimits{}, TINY_READS}) {
            OpenedImage opened;
            ASSERT_NO_FATAL_FAILURE(write_and_open(path, image, &opened, reads));
            for (const SearchLimits& limits : {SearchLimits{}, small, tight, blocks}) {
                dudozivo_search64 got{};
                const bool ok = search_start_bounded(*opened.bytes, &got, limits);
                SCOPED_TRACE("image " + std::to_string(i) + " of " + std::to_string(image.size()) + " bytes, piece " +
                             std::to_string(limits.piece) + ", far blocks of " + std::to_string(limits.far_block) +
                             ", reads of " + std::to_string(reads.run));
                EXPECT_EQ(ok, expected_ok);
                if (!expected_ok) continue;
                EXPECT_EQ(got.start, expected.start);
                EXPECT_EQ(got.clean, expected.clean);
                EXPECT_EQ(got.found, expected.found);
                EXPECT_EQ(got.damage, expected.damage);
            }
        }
    }
    // The images reached both outcomes often enough to mean something.
    EXPECT_GT(found, 500);
    EXPECT_GT(damaged, 200);

    // A broken chain and a whole one interleaved, each record's header in
    // the other chain's data, past the first far block: the broken chain's
    // records are marked far ahead of the scan, in blocks of 16 bytes, and
    // the whole chain's walk must find none of its own records marked.
    for (int i = 0; i < 400; ++i) {
        const std::uint32_t size = 4 * (12 + rng() % 60);  // 48 to 284 bytes of data
        const std::size_t length = 44 + size, gap = 44 + rng() % (size - 44 + 1);
        const std::size_t records = 3 + rng() % 40;
        std::string image(64 + rng() % 400, 'b');  // the base
        const std::size_t first = image.size();
        image.resize(first + records * length + gap + 44, '\0');
        for (std::size_t k = 0; k < records; ++k) {
            const std::string h = header(DUDOZIVO_ENTRY_MAGIC_NUM, "w", "bin", size);
            image.replace(first + gap + k * length, 44, h);
            if (k + 1 < records) image.replace(first + k * length, 44, header(DUDOZIVO_ENTRY_MAGIC_NUM, "b", "bin", size));
        }
        // The broken chain ends in a damaged magic, the whole one in an end record.
        image.replace(first + (records - 1) * length, 44, header(0x04174171u, "damaged", "bin", size));
        image.replace(first + gap + records * length, 44, header(DUDOZIVO_END_MAGIC_NUM, "", "", 0));
        const std::string path = dir.file("interleaved" + std::to_string(i % 8));
        std::vector<unsigned char> marks(DUDOZIVO_MARKS_SIZE(image.size()));
        dudozivo_search expected{};
        const bool expected_ok = dudozivo_search_start(reinterpret_cast<const unsigned char*>(image.data()),
                                                       image.size(), marks.data(), &expected) != 0;
        ASSERT_TRUE(expected_ok);
        OpenedImage opened;
        ASSERT_NO_FATAL_FAILURE(write_and_open(path, image, &opened));
        dudozivo_search64 got{};
        const bool ok = search_start_bounded(*opened.bytes, &got, blocks);
        SCOPED_TRACE("interleaved chains of " + std::to_string(records) + " records of " + std::to_string(length) +
                     " bytes, " + std::to_string(gap) + " apart");
        ASSERT_TRUE(ok);
        ASSERT_EQ(got.clean, first + gap);  // the whole chain
        ASSERT_EQ(got.clean, expected.clean);
        ASSERT_EQ(got.start, expected.start);
        ASSERT_EQ(got.damage, expected.damage);
    }
}

// The duplicate checks name the same first entries as one table of every
// name would, whether their sorts stay in memory or go through the scratch
// file in runs of one record, two or three, merged two or three at a time
// (several levels of merging): chains of names drawn from a few, in several
// letter cases.
const SortLimits SORT_LIMITS[] = {{1, 2, 1}, {2, 2, 1}, {3, 3, 2}, {7, 64, 3}, {}};

TEST(ListNames, SortedDuplicatesNameTheFirstEntryOfTheChain) {
    testing_support::TempDir dir;
    std::mt19937 rng(20261218);
    const char* const names[] = {"a", "A", "b", "game", "GAME", "Game", "x"};
    const char* const exts[] = {"nes", "NES", "bin", ""};
    const std::string path = dir.file("image");
    int duplicates = 0, case_notes = 0;
    for (int i = 0; i < 300; ++i) {
        std::string image(4 * (rng() % 3), 'b');
        const std::size_t start = image.size();
        // What a table of every name gives: the first entry of each.
        std::map<std::string, std::size_t> exact, folded;
        std::vector<std::string> expected;
        // Some chains hold enough names for the tables to grow.
        const unsigned entries = rng() % (i % 10 == 0 ? 200 : 24);
        for (unsigned k = 0; k < entries; ++k) {
            std::string name = "n";
            if (rng() % 2 == 0) {
                name = names[rng() % 7];
            } else {
                name += std::to_string(rng() % 90);  // appended: GCC 12 takes "n" + ... for an overlapping copy
            }
            const std::string ext = exts[rng() % 4];
            const std::size_t at = image.size();
            std::string key = name + '/' + ext, lower = key;
            for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            const auto e = exact.emplace(key, at);
            const auto f = folded.emplace(lower, at);
            const std::string shown = ext.empty() ? name : name + "." + ext;
            if (!e.second) {
                expected.push_back(std::to_string(at) + " duplicate-name name \"" + shown + "\" also at offset " +
                                   std::to_string(e.first->second) + "; a lookup finds only that one");
            } else if (!f.second) {
                expected.push_back(std::to_string(at) + " duplicate-name-case name \"" + shown +
                                   "\" differs only in letter case from the one at offset " +
                                   std::to_string(f.first->second) + "; one file on a case-insensitive file system");
            }
            const std::uint32_t size = 1 + rng() % 8;
            image += header(DUDOZIVO_ENTRY_MAGIC_NUM, name, ext, size) + std::string(size, 'd') +
                     std::string(DUDOZIVO_FILL(size), '\0');
        }
        image += header(DUDOZIVO_END_MAGIC_NUM, "", "", 0);
        OpenedImage opened;
        ASSERT_NO_FATAL_FAILURE(write_and_open(path, image, &opened));
        for (const SortLimits& limits : SORT_LIMITS) {
            SCOPED_TRACE("image " + std::to_string(i) + ", " + std::to_string(limits.held) + " records held, " +
                         std::to_string(limits.fan_in) + " runs merged at once");
            EntryChecks checks(*opened.bytes, start, limits);
            std::vector<std::string> got;
            dudozivo_read64_walk walk = walk_from(*opened.bytes, start);
            Entry e;
            while (dudozivo_read64_step(&walk, &e)) {
                std::vector<Finding> findings;
                checks.check(e, findings);
                for (const Finding& finding : findings) {
                    const std::string kind = finding.kind;
                    if (kind.rfind("duplicate-name", 0) == 0) {
                        got.push_back(std::to_string(finding.offset) + " " + kind + " " + finding.text);
                    }
                }
            }
            EXPECT_EQ(walk.stop, DUDOZIVO_STOP_END_RECORD);
            EXPECT_EQ(got, expected);
        }
        for (const std::string& line : expected) {
            duplicates += line.find(" duplicate-name ") != std::string::npos;
            case_notes += line.find(" duplicate-name-case ") != std::string::npos;
        }
    }
    EXPECT_GT(duplicates, 500);
    EXPECT_GT(case_notes, 100);
}

// The CRC of an entry's data is read together with its PRG and CHR areas,
// a run at a time: iNES entries with and without bytes after the CHR area
// (a run ending inside the CHR area or in the bytes after it), an empty
// PRG or CHR area, a cut one (no areas), another extension, and lengths
// around two runs; each against the CRC of its bytes and the packer's P
// and C checksums, with the CRC asked for and without.
TEST(ListSums, EntrySumsAreThoseOfTheData) {
    const auto ines = [](unsigned prg, unsigned chr, std::size_t after) {
        std::string rom = "NES\x1A" + std::string(1, static_cast<char>(prg)) + std::string(1, static_cast<char>(chr));
        rom.resize(16, '\0');
        return rom + testing_support::random_bytes(prg * 16384 + chr * 8192 + after, prg * 7 + chr + 3);
    };
    const struct {
        const char* ext;
        std::string data;
    } cases[] = {{"nes", ines(2, 1, 0)},        {"NES", ines(1, 0, 5)},         {"nes", ines(70, 2, 3000)},
                 {"nes", ines(1, 3, 0)},        {"nes", ines(1, 0, 40000)},     {"nes", ines(0, 2, 7)},
                 {"nes", ines(0, 0, 300)},      {"nes", ines(2, 1, 0).substr(0, 30000)},
                 {"bin", ines(1, 1, 9)},        {"nes", ines(0, 0, 112)},       {"nes", ines(0, 0, 113)},
                 {"bin", std::string(127, 'x')}, {"bin", std::string(128, 'y')}, {"nes", ines(16, 0, 0)}};
    build_crc_table();
    testing_support::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + ", " + std::to_string(c.data.size()) + " bytes");
        const std::uint32_t size = static_cast<std::uint32_t>(c.data.size());
        const std::string image = header(DUDOZIVO_ENTRY_MAGIC_NUM, "rom", c.ext, size) + c.data +
                                  std::string(DUDOZIVO_FILL(size), '\0');
        const RomChecksums rom = rom_area_checksums(c.ext, reinterpret_cast<const unsigned char*>(c.data.data()), c.data.size());
        // Runs of 64 bytes put every area edge inside some run; runs of a
        // page put them on and off the runs' edges.
        for (const BytesLimits& reads : {BytesLimits{}, TINY_READS, BytesLimits{4096, 2, 4096}}) {
            OpenedImage opened;
            ASSERT_NO_FATAL_FAILURE(write_and_open(dir.file("image"), image, &opened, reads));
            for (const bool crc : {true, false}) {
                dudozivo_read64_walk walk = walk_from(*opened.bytes, 0);
                Entry e;
                ASSERT_TRUE(dudozivo_read64_step(&walk, &e));
                std::size_t got = 0;
                opened.bytes->run(e.data_offset(), size, &got);  // the run holds the data's first bytes
                const EntrySums sums = sum_entry(e, crc, *opened.bytes);
                if (crc) {
                    EXPECT_EQ(sums.crc, testing_support::reference_crc32(c.data)) << "reads of " << reads.run;
                }
                EXPECT_EQ(sums.rom.prg, rom.prg) << "reads of " << reads.run << (crc ? ", with the CRC" : "");
                EXPECT_EQ(sums.rom.chr, rom.chr) << "reads of " << reads.run << (crc ? ", with the CRC" : "");
                // Read again after the sums, the first bytes are the data's,
                // whatever the sums left in the run.
                const unsigned char* again = opened.bytes->run(e.data_offset(), size, &got);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(again), got), c.data.substr(0, got));
            }
        }
    }
}

// A scratch file that takes the names' records but gives none back (what a
// failing disk does): the checks say that names were lost instead of
// reporting the chain as free of duplicates; the same chain through a
// working scratch file finds the duplicate and loses nothing.
TEST(ListNames, NamesThatCannotBeReadBackAreReportedLost) {
    std::string image;
    for (const char* name : {"a", "b", "a", "c"}) image += header(DUDOZIVO_ENTRY_MAGIC_NUM, name, "bin", 4) + "data";
    image += header(DUDOZIVO_END_MAGIC_NUM, "", "", 0);
    testing_support::TempDir dir;
    OpenedImage opened;
    ASSERT_NO_FATAL_FAILURE(write_and_open(dir.file("image"), image, &opened));
    for (const bool readable : {false, true}) {
        SCOPED_TRACE(readable ? "a working scratch file" : "a scratch file that reads nothing back");
        SortLimits limits{1, 2, 1};
        if (!readable) limits.open = [] { return std::fopen("/dev/null", "wb"); };
        EntryChecks checks(*opened.bytes, 0, limits);
        dudozivo_read64_walk walk = walk_from(*opened.bytes, 0);
        Entry e;
        std::size_t duplicates = 0;
        while (dudozivo_read64_step(&walk, &e)) {
            std::vector<Finding> findings;
            checks.check(e, findings);
            for (const Finding& f : findings) duplicates += std::string(f.kind) == "duplicate-name";
        }
        EXPECT_EQ(checks.names_lost(), !readable);
        EXPECT_EQ(duplicates, readable ? 1u : 0u);
    }
}

// A hostile image: 200 headers whose sizes all lead to one record far
// ahead of the scan (beyond the marks' window), from which a chain of 300
// records runs on to a broken end. Every record is stepped on by one walk
// at the most, whether the marks beyond the window live in the scratch
// file or, where none can be made, in memory: a few steps per record. With
// no room for them at all each of the 200 walks steps on all 300, and the
// answer is still the same.
TEST(ListSearch, HostileChainsBeyondTheWindowAreWalkedOnce) {
    constexpr std::size_t CANDIDATES = 200, CHAIN = 300;
    std::string image;
    const std::size_t far = CANDIDATES * 48 + 4096;
    for (std::size_t k = 0; k < CANDIDATES; ++k) {
        image += header(DUDOZIVO_ENTRY_MAGIC_NUM, "abc", "bin", static_cast<std::uint32_t>(far - 48 * k - 44));
        image += "data";
    }
    image.resize(far, 'b');
    for (std::size_t k = 0; k < CHAIN; ++k) image += header(DUDOZIVO_ENTRY_MAGIC_NUM, "link", "bin", 4) + "data";
    image += header(0x04174171u, "broken", "bin", 4) + "data";

    testing_support::TempDir dir;
    const std::string path = dir.file("hostile");
    std::vector<unsigned char> marks(DUDOZIVO_MARKS_SIZE(image.size()));
    dudozivo_search expected{};
    const bool expected_ok = dudozivo_search_start(reinterpret_cast<const unsigned char*>(image.data()), image.size(),
                                                   marks.data(), &expected) != 0;
    OpenedImage opened;
    ASSERT_NO_FATAL_FAILURE(write_and_open(path, image, &opened));
    const struct {
        const char* what;
        bool scratch_file;
        std::size_t memory_blocks;
        bool linear;
    } cases[] = {
        {"scratch file", true, SearchLimits{}.memory_blocks, true},
        {"no scratch file: in memory", false, SearchLimits{}.memory_blocks, true},
        {"no scratch file, no memory", false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t steps = 0;
        SearchLimits limits{64, 2, 16, 2, &steps};
        limits.scratch_file = c.scratch_file;
        limits.memory_blocks = c.memory_blocks;
        dudozivo_search64 got{};
        EXPECT_EQ(search_start_bounded(*opened.bytes, &got, limits), expected_ok);
        EXPECT_EQ(got.start, expected.start);
        EXPECT_EQ(got.damage, expected.damage);
        if (c.linear) {
            EXPECT_LT(steps, 4 * (CANDIDATES + CHAIN)) << "records stepped on";
        } else {
            EXPECT_GT(steps, CANDIDATES * CHAIN) << "records stepped on";
        }
        std::printf("%s: records stepped on: %llu\n", c.what, static_cast<unsigned long long>(steps));
    }
}

}  // namespace
