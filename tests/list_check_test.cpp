// End-to-end tests of what dudozivo-list tells beyond the listing: images of
// more than 4 GiB (sparse, made by the built packer through the fault
// hook's hollow reads and writes), the --json document read back with a
// JSON parser, the findings of --check, and --max-size.
#include <fcntl.h>
#include <sys/stat.h>
#include <malloc.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image/reader.h"
#include "list/kinds.hpp"
#include "test_support.hpp"

using namespace testing_support;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::uint64_t GiB = 1ull << 30;

// The problem of a run whose duplicate checks lost names with their scratch
// file, which only the fault hook brings about.
constexpr const char* LOST_NAMES_KIND = "names-unchecked";
constexpr const char* LOST_NAMES_TEXT =
    "the names' scratch file could not be read back; some duplicate names may be unreported";

std::size_t entry_length(std::size_t size) { return 44 + size + (4 - size % 4) % 4; }

std::string pad_left(std::uint64_t v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%*llu", width, static_cast<unsigned long long>(v));
    return buf;
}

std::string entry_line(std::uint64_t offset, std::uint64_t size, const std::string& name, const std::string& ext,
                       std::uint32_t p = 0, std::uint32_t c = 0) {
    return "<ENTRY> " + pad_left(offset, 10) + " " + pad_left(size, 10) + " " + join(name, ext, p, c).substr(7);
}

// Bytes from the document's name form: "%XX" is the byte 0xXX.
Bytes from_json_bytes(const std::string& s) {
    Bytes out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

void make_sparse(const std::string& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// "e10000" and on: the names of the many-entry image. Appended to a string
// that holds the letter, not prefixed, which GCC 12 would take for an
// overlapping copy (a false -Wrestrict).
std::string many_name(std::size_t i) {
    std::string name = "e";
    name += std::to_string(10000 + i);
    return name;
}

class ListChecks : public ::testing::Test {
protected:
    TempDir dir;
    std::string path(const std::string& name) const { return dir.file(name); }
    void put(const std::string& name, const Bytes& bytes) const { write_file(path(name), bytes); }
    // Both read gigabytes here, of sparse files whose pages the system
    // makes as they are read: slow on a loaded machine, and no hang.
    RunResult list(const std::vector<std::string>& args) const {
        RunOptions options;
        options.cwd = dir.path().string();
        options.timeout_seconds = 240;
        return run_program(DUDOZIVO_LIST_EXE, args, options);
    }
    RunResult pack(const std::vector<std::string>& args, std::vector<std::string> env = {}) const {
        RunOptions options;
        options.cwd = dir.path().string();
        options.env = std::move(env);
        options.timeout_seconds = 240;
        return run_program(DUDOZIVO_EXE, args, options);
    }
};

// Three entries of 2 GiB - 1 bytes and one small one after them, past 4 GiB:
// listed, checked against a size limit and extracted, with the lister's
// resident memory far below the image's length.
TEST_F(ListChecks, ImagesPast4GiBAreListedAndExtracted) {
    if (const auto why = lacks_preload()) GTEST_SKIP() << *why;
    if (const auto why = lacks_preload()) GTEST_SKIP() << *why;
    if (under_valgrind()) GTEST_SKIP() << "6 GiB through valgrind takes too long";
    const fs::space_info space = fs::space(dir.path());
    if (space.available < 8 * GiB) GTEST_SKIP() << "less than 8 GiB free for the extracted files";
    constexpr std::uint64_t BIG = 2 * GiB - 1;
    put("base.bin", "BASE");
    make_sparse(path("big.bin"), BIG);
    put("tail.txt", "the last entry, past 4 GiB");
    const RunResult packed = pack({"-c", "-b", "base.bin", "-o", "img.bin", "big.bin", "big.bin", "big.bin", "tail.txt"},
                                  {preload_variable(DUDOZIVO_FAULT_HOOK), "DUDOZIVO_HOOK_HOLLOW_INPUT=big.bin",
                                   "DUDOZIVO_HOOK_HOLLOW_OUTPUT=img.bin"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    const std::uint64_t e[4] = {4, 4 + entry_length(BIG), 4 + 2 * entry_length(BIG), 4 + 3 * entry_length(BIG)};
    const std::uint64_t end = e[3] + entry_length(26);
    ASSERT_EQ(fs::file_size(path("img.bin")), end + 44);
    ASSERT_GT(e[3], 4 * GiB);

    const std::string listing = "<START> 4 found\n" + entry_line(e[0], BIG, "big", "bin") +
                                entry_line(e[1], BIG, "big", "bin") + entry_line(e[2], BIG, "big", "bin") +
                                entry_line(e[3], 26, "tail", "txt") +
                                "<TOTAL> 4 entries, end record present, 0 bytes follow\n";
    const auto duplicate = [](std::uint64_t at) {
        return "img.bin: offset " + std::to_string(at) + ": note: name \"big.bin\" also at offset 4; a lookup finds only that one\n";
    };
    RunResult r = list({"img.bin"});
    EXPECT_EQ(r.out, listing);
    EXPECT_EQ(r.err, duplicate(e[1]) + duplicate(e[2]));
    EXPECT_EQ(r.status, 0);

    r = list({"img.bin", "--max-size", "6G"});
    EXPECT_EQ(r.out, listing + "<SIZE> 6442450944 limit, " + std::to_string(end + 44) + " used, 0 free, " +
                         std::to_string(end + 44 - 6 * GiB) + " over\n");
    EXPECT_EQ(r.err, duplicate(e[1]) + duplicate(e[2]) + "img.bin: offset " + std::to_string(e[2]) +
                         ": entry \"big.bin\" ends " + std::to_string(e[3] - 6 * GiB) +
                         " bytes past the size limit of 6442450944 bytes; the image is " +
                         std::to_string(end + 44 - 6 * GiB) + " bytes too big\n");
    EXPECT_EQ(r.status, 1);

    r = list({"-b", "base.bin", "-fx", "out", "img.bin"});
    EXPECT_EQ(r.out, "<START> 4 given\n" + listing.substr(listing.find('\n') + 1));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("out/tail.txt")), "the last entry, past 4 GiB");
    EXPECT_EQ(fs::file_size(path("out/big.bin")), BIG);
    fs::remove(path("out/big.bin"));

    // Every child so far (the packer with its hollow reads, and the
    // listings) stayed under 64 MiB resident.
    expect_children_resident_below(64 * 1024, "the packer and the listings");
}

// More than 5 GiB of 2,600 entries of 2 MiB (their data sparse, written as
// holes through the fault hook): the start search walks every header and
// the listing every entry, and each run stays within 20 MiB of what the
// program holds for --version (far under 64 MiB), which it would not if the
// pages read at each header stayed.
TEST_F(ListChecks, ImageOfManyEntriesIsListedInLittleMemory) {
    if (under_valgrind()) GTEST_SKIP() << "5 GiB through valgrind takes too long";
    constexpr std::size_t ENTRIES = 2600;
    constexpr std::size_t SIZE = std::size_t{2} << 20;
    put("base.bin", std::string(1000, 'b'));
    std::vector<std::string> args = {"-c", "-b", "base.bin", "-o", "img.bin"};
    for (std::size_t i = 0; i < ENTRIES; ++i) {
        const std::string name = many_name(i) + ".bin";
        make_sparse(path(name), SIZE);
        args.push_back(name);
    }
    const RunResult packed = pack(args, {preload_variable(DUDOZIVO_FAULT_HOOK), "DUDOZIVO_HOOK_HOLLOW_OUTPUT=img.bin"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    for (std::size_t i = 0; i < ENTRIES; ++i) fs::remove(path(many_name(i) + ".bin"));
    const std::uint64_t length = 1000 + ENTRIES * entry_length(SIZE) + 44;
    ASSERT_EQ(fs::file_size(path("img.bin")), length);
    ASSERT_GT(length, 5 * GiB);

    std::string listing = "<START> 1000 found\n";
    for (std::size_t i = 0; i < ENTRIES; ++i) {
        listing += entry_line(1000 + i * entry_length(SIZE), SIZE, many_name(i), "bin");
    }
    listing += "<TOTAL> 2600 entries, end record present, 0 bytes follow\n";
    // The bound is over what the program holds for nothing at all
    // (--version).
    const RunResult idle = list({"--version"});
    // The document first: its CRCs read every page of the image, so that
    // the listing after it finds them all in the page cache, where each
    // fault at a header maps the cached pages around it.
    RunResult r = list({"--json", "--check", "img.bin"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_resident_within(r, idle, 20 * 1024, "--json --check");
    const Json doc = Json::parse(r.out);
    ASSERT_EQ(doc["entries"].size(), ENTRIES);
    const std::string zeros_crc = hex8(reference_crc32(Bytes(SIZE, '\0')));
    for (std::size_t i = 0; i < ENTRIES; ++i) {
        const Json& e = doc["entries"][i];
        ASSERT_EQ(e["offset"], 1000 + i * entry_length(SIZE)) << i;
        ASSERT_EQ(e["name"], many_name(i)) << i;
        ASSERT_EQ(e["crc32"], zeros_crc) << i;
    }
    EXPECT_EQ(doc["start"], Json({{"offset", 1000}, {"found", true}}));
    EXPECT_EQ(doc["end"]["offset"], length - 44);
    EXPECT_EQ(doc["end"]["stop"], "end-record");
    EXPECT_EQ(doc["problems"], Json::array());
    EXPECT_EQ(doc["status"], 0);

    r = list({"img.bin"});
    EXPECT_EQ(r.out, listing);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_resident_within(r, idle, 20 * 1024, "listing");
}

// 400,000 entries of 4 bytes, the last 100,000 named as the first 100,000:
// more names than the lister holds at a time (the duplicate checks go in
// passes) and more problems than the document keeps in memory (they go to
// a scratch file). Each run stays within 32 MiB of what the program holds
// for --version, where one table of every name and a list of every problem
// took about twice that; a scratch file that fills up (a limit on file
// sizes) brings the problems back into memory and loses none.
TEST_F(ListChecks, ManyNamesAndProblemsAreCheckedInBoundedMemory) {
    if (under_valgrind()) GTEST_SKIP() << "400,000 entries through valgrind take too long";
    constexpr std::size_t ENTRIES = 400000, SAME = 100000;
    const auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    const auto name_of = [](std::size_t i) { return many_name(i < ENTRIES - SAME ? i : i - (ENTRIES - SAME)); };
    const auto offset_of = [](std::size_t i) { return std::uint64_t{1000} + i * 48; };
    {
        Bytes image(1000, 'b');
        for (std::size_t i = 0; i < ENTRIES; ++i) {
            const std::string name = name_of(i);
            image += le32(0x04174170u) + name + std::string(32 - name.size(), '\0') + "bin" + std::string(1, '\0') +
                     le32(4) + "data";
        }
        image += le32(0x41700417u) + std::string(40, '\0');
        put("img.bin", image);
    }
    // A child's peak counts the test's own pages that it was forked with:
    // each run starts while the test holds little (what it is compared with
    // is made after it, and the memory freed before goes back to the
    // system), and the bound is over --version run from the same state.
    const auto idle = [this] {
        ::malloc_trim(0);
        return list({"--version"});
    };
    {
        const RunResult nothing = idle();
        const RunResult r = list({"img.bin"});
        expect_resident_within(r, nothing, 32 * 1024, "listing");
        std::string listing = "<START> 1000 found\n", notes;
        for (std::size_t i = 0; i < ENTRIES; ++i) {
            listing += entry_line(offset_of(i), 4, name_of(i), "bin");
            if (i < ENTRIES - SAME) continue;
            notes += "img.bin: offset " + std::to_string(offset_of(i)) + ": note: name \"" + name_of(i) +
                     ".bin\" also at offset " + std::to_string(offset_of(i - (ENTRIES - SAME))) +
                     "; a lookup finds only that one\n";
        }
        listing += "<TOTAL> 400000 entries, end record present, 0 bytes follow\n";
        EXPECT_TRUE(same_bytes(r.out, listing)) << "the listing";
        EXPECT_TRUE(same_bytes(r.err, notes)) << "the notes";
        EXPECT_EQ(r.status, 0);
    }
    const RunResult nothing = idle();
    const RunResult r = list({"--json", "--check", "img.bin"});
    EXPECT_EQ(r.status, 1);
    expect_resident_within(r, nothing, 32 * 1024, "--json --check");
    {
        const Json doc = Json::parse(r.out);
        ASSERT_EQ(doc["entries"].size(), ENTRIES);
        ASSERT_EQ(doc["problems"].size(), SAME);
        for (std::size_t k = 0; k < SAME; ++k) {
            const Json& p = doc["problems"][k];
            ASSERT_EQ(p["offset"], offset_of(ENTRIES - SAME + k)) << k;
            ASSERT_EQ(p["kind"], "duplicate-name") << k;
            ASSERT_EQ(p["level"], "finding") << k;
        }
    }

    // No folder for a scratch file: the problems stay in memory, the same
    // document.
    RunOptions nowhere;
    nowhere.cwd = dir.path().string();
    nowhere.timeout_seconds = 240;
    nowhere.env = {"TMPDIR=" + path("no such folder")};
    const RunResult in_memory = run_program(DUDOZIVO_LIST_EXE, {"--json", "--check", "img.bin"}, nowhere);
    EXPECT_EQ(in_memory.status, 1);
    EXPECT_TRUE(same_bytes(in_memory.out, r.out)) << "the document, problems in memory";

    // A scratch file that cannot grow past 2 MB: the same document.
    RunOptions limited;
    limited.cwd = dir.path().string();
    limited.timeout_seconds = 240;
    limited.file_size_limit = 2'000'000;
    const RunResult small = run_program(DUDOZIVO_LIST_EXE, {"--json", "--check", "img.bin"}, limited);
    EXPECT_EQ(small.status, 1);
    EXPECT_TRUE(same_bytes(small.out, r.out)) << "the document, a scratch file of 2 MB at most";
}

// More entries than the duplicate checks sort in memory, so that their
// records go through scratch files, the first name again at the end: the
// duplicate is found. With scratch files that give nothing back (the fault
// hook), the run says that names went unchecked and fails, with or without
// --check, instead of passing the image as free of duplicates.
TEST_F(ListChecks, NamesThatTheScratchFileLosesFailTheRun) {
    if (const auto why = lacks_preload()) GTEST_SKIP() << *why;
    if (under_valgrind()) GTEST_SKIP() << "150,000 entries through valgrind take too long";
    constexpr std::size_t ENTRIES = 150000;
    const auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    Bytes image(1000, 'b');
    for (std::size_t i = 0; i < ENTRIES; ++i) {
        const std::string name = many_name(i + 1 < ENTRIES ? i : 0);
        image += le32(0x04174170u) + name + std::string(32 - name.size(), '\0') + "bin" + std::string(1, '\0') +
                 le32(4) + "data";
    }
    image += le32(0x41700417u) + std::string(40, '\0');
    put("img.bin", image);
    const std::uint64_t last = 1000 + (ENTRIES - 1) * 48;
    const std::string duplicate = "img.bin: offset " + std::to_string(last) + ": note: name \"" + many_name(0) +
                                  ".bin\" also at offset 1000; a lookup finds only that one\n";
    const std::string lost = std::string("img.bin: ") + LOST_NAMES_TEXT + "\n";
    RunOptions options;
    options.cwd = dir.path().string();
    options.timeout_seconds = 240;
    const RunResult found = run_program(DUDOZIVO_LIST_EXE, {"img.bin"}, options);
    EXPECT_EQ(found.err, duplicate);
    EXPECT_EQ(found.status, 0);
    options.env = {preload_variable(DUDOZIVO_FAULT_HOOK), "DUDOZIVO_HOOK_SCRATCH_UNREADABLE=1"};
    const RunResult unread = run_program(DUDOZIVO_LIST_EXE, {"img.bin"}, options);
    EXPECT_TRUE(unread.out == found.out) << "the listings differ";
    EXPECT_EQ(unread.err, lost);
    EXPECT_EQ(unread.status, 1);
    const RunResult json = run_program(DUDOZIVO_LIST_EXE, {"--json", "img.bin"}, options);
    EXPECT_EQ(json.status, 1);
    const Json doc = Json::parse(json.out);
    EXPECT_EQ(doc["problems"],
              Json::array({Json{{"offset", nullptr}, {"kind", LOST_NAMES_KIND}, {"level", "error"}, {"text", LOST_NAMES_TEXT}}}));
    EXPECT_EQ(doc["status"], 1);
}

// An image cut by another program after the lister opened it: the reads
// past the cut end the run with the image's error line and status 1, not
// with bytes taken for whatever the buffer held. The hook makes the file's
// reads find it 5000 bytes long once it is open; the start search or the
// walk then reads past the cut.
TEST_F(ListChecks, ImageCutWhileListedEndsWithItsErrorLine) {
    if (const auto why = lacks_preload()) GTEST_SKIP() << *why;
    put("base.bin", std::string(100, 'b'));
    put("a.bin", std::string(20000, 'a'));
    put("b.bin", "the second entry");
    const RunResult packed = pack({"-c", "-b", "base.bin", "-o", "img.bin", "a.bin", "b.bin"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    const Bytes whole = *read_file(path("img.bin"));

    // What standard output held when the run ended depends on what its
    // buffer had written out: some leading part of the whole listing. The
    // search reads past the cut before anything is printed.
    const std::string given = "<START> 100 given\n" + entry_line(100, 20000, "a", "bin") +
                              entry_line(100 + entry_length(20000), 16, "b", "bin") +
                              "<TOTAL> 2 entries, end record present, 0 bytes follow\n";
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"img.bin"}, ""}, {{"--json", "--check", "img.bin"}, ""}, {{"-b", "base.bin", "img.bin"}, given}};
    for (const auto& [args, whole_out] : runs) {
        write_file(path("img.bin"), whole);
        RunOptions options;
        options.cwd = dir.path().string();
        options.env = {preload_variable(DUDOZIVO_FAULT_HOOK), "DUDOZIVO_HOOK_SHORT_READ=img.bin",
                       "DUDOZIVO_HOOK_SHORT_READ_AFTER=5000"};
        const RunResult r = run_program(DUDOZIVO_LIST_EXE, args, options);
        EXPECT_EQ(whole_out.substr(0, r.out.size()), r.out) << args[0];
        EXPECT_EQ(r.err, "img.bin: Input/output error\n") << args[0];
        EXPECT_EQ(r.status, 1) << args[0];
    }
}

// A large iNES entry, whose sums the lister takes over several runs, cut
// inside its first run, inside a later one and before its last byte: the
// read past the cut ends the run with the error line and status 1, in the
// plain and the checked listing alike, and no line for the entry is
// printed with sums of bytes it never read.
TEST_F(ListChecks, ImageCutInsideALargeEntryEndsWithItsErrorLine) {
    if (const auto why = lacks_preload()) GTEST_SKIP() << *why;
    put("base.bin", std::string(100, 'b'));
    const Bytes rom = ines_image(40, 8, 11, 300);  // 720 KiB: five runs of the lister's reads
    put("big.nes", rom);
    put("z.bin", "the last entry");
    const RunResult packed = pack({"-c", "-b", "base.bin", "-o", "img.bin", "big.nes", "z.bin"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    const Bytes whole = *read_file(path("img.bin"));
    const std::size_t data_at = 100 + 44;
    for (const std::size_t cut : {data_at + 1000, data_at + 100000, data_at + rom.size() / 2 + 5000,
                                  data_at + rom.size() - 1}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-b", "base.bin", "img.bin"},
              std::vector<std::string>{"--json", "--check", "-b", "base.bin", "img.bin"}}) {
            SCOPED_TRACE(args[0] + ", cut at " + std::to_string(cut));
            write_file(path("img.bin"), whole);
            RunOptions options;
            options.cwd = dir.path().string();
            options.env = {preload_variable(DUDOZIVO_FAULT_HOOK), "DUDOZIVO_HOOK_SHORT_READ=img.bin",
                           "DUDOZIVO_HOOK_SHORT_READ_AFTER=" + std::to_string(cut)};
            const RunResult r = run_program(DUDOZIVO_LIST_EXE, args, options);
            EXPECT_EQ(r.out.find("big"), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "img.bin: Input/output error\n");
            EXPECT_EQ(r.status, 1);
        }
    }
}

// The first line where two outputs part, for a short report.
std::string first_difference(const std::string& a, const std::string& b) {
    std::size_t at = 0, line = 1;
    while (at < a.size() && at < b.size() && a[at] == b[at]) {
        if (a[at] == '\n') ++line;
        ++at;
    }
    const auto line_at = [at](const std::string& s) {
        const std::size_t from = s.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t begin = from == std::string::npos || at == 0 ? 0 : from + 1;
        return s.substr(begin, std::min<std::size_t>(s.find('\n', begin) - begin, 200));
    };
    return "line " + std::to_string(line) + ":\n  " + line_at(a) + "\n  " + line_at(b);
}

// A chain of entries of every kind the sums treat apart, more than the
// ring of sums taken ahead holds: small and large iNES images (the large
// ones across several of the lister's reads), `.nes` entries that are no
// iNES image, other entries small and large, and names that the check
// finds alike; then `tail`.
Bytes chain_to_sum(const Bytes& tail) {
    Bytes image = std::string(100, 'b');
    for (unsigned i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 5) {
            case 0: image += entry_bytes("g" + n, "nes", ines_image(1 + i % 3, i % 2, i, i % 7)); break;
            case 1: image += entry_bytes("s" + n, "bin", random_bytes(1000 + 37 * i, i)); break;
            case 2: image += entry_bytes("x" + n, "nes", random_bytes(3000, i)); break;
            case 3: image += entry_bytes("G" + n, "nes", ines_image(5 + i % 4, 2, i, 100)); break;
            default: image += entry_bytes("l" + n, "bin", random_bytes(140000 + i, i)); break;
        }
    }
    const Bytes short_areas = ines_image(4, 2, 77);
    image += entry_bytes("areas", "nes", short_areas.substr(0, short_areas.size() / 2));  // areas past its data
    image += entry_bytes("empty", "nes", ines_image(0, 0, 78, 5000));
    image += entry_bytes("g0", "nes", ines_image(6, 1, 79));  // the name of the first entry
    image += entry_bytes("G0", "NES", ines_image(6, 1, 80));  // the same in other letter case
    return image + tail;
}

// The sums taken ahead on a second thread are the listing's own: with the
// helper given every entry, with its records made wrong (which must never
// be used), with entries it holds and never sums (so that the listing sums
// those after them while it waits), and as it runs by itself, the lister
// prints and ends exactly as with no helper, over a clean chain, a damaged
// one, an image cut inside an entry and one cut inside its end record.
TEST_F(ListChecks, SumsTakenAheadListAsWithoutThem) {
    const Bytes clean = chain_to_sum(end_record());
    Bytes damaged = clean;
    const std::size_t damage_at = clean.find(std::string("G23\0", 4)) - DUDOZIVO_NAME_OFFSET;
    ASSERT_LT(damage_at, clean.size());
    damaged[damage_at] = static_cast<char>(damaged[damage_at] ^ 0xFF);
    const std::size_t cut_at = clean.find(std::string("l29\0", 4)) + 70000;
    const std::pair<const char*, Bytes> images[] = {
        {"clean chain", clean},
        {"damaged chain", damaged},
        {"cut inside an entry", clean.substr(0, cut_at)},
        {"cut before the end record", clean.substr(0, clean.size() - 1)},
    };
    for (const auto& [what, bytes] : images) {
        put("img.bin", bytes);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"img.bin"},
                                                     std::vector<std::string>{"--json", "--check", "img.bin"},
                                                     std::vector<std::string>{"-b", "base.bin", "img.bin"}}) {
            put("base.bin", std::string(100, 'b'));
            RunOptions options;
            options.cwd = dir.path().string();
            options.env = {"DUDOZIVO_HOOK_SUMS_AHEAD=0"};
            const RunResult alone = run_program(DUDOZIVO_LIST_EXE, args, options);
            for (const char* mode : {"1", "wrong", "hold", "automatic"}) {
                SCOPED_TRACE(std::string(what) + ", " + args[0] + ", helper " + mode);
                options.env = {std::string("DUDOZIVO_HOOK_SUMS_AHEAD=") + mode};
                const RunResult r = run_program(DUDOZIVO_LIST_EXE, args, options);
                EXPECT_TRUE(r.out == alone.out) << first_difference(r.out, alone.out);
                EXPECT_TRUE(r.err == alone.err) << first_difference(r.err, alone.err);
                EXPECT_EQ(r.status, alone.status);
            }
        }
    }
}

// An image cut while it is listed, which the reads ahead meet first: the
// helper's, with every entry given to it and the listing waiting for its
// sums, and the listing's own further on, while the helper holds an entry.
// The run still ends with the listing's own error line and status 1, and
// every line printed before is the uncut image's. The image ends without an
// end record in a large entry, so that a cut inside that entry is met by the
// sums' reads alone: the walk and the checks read every header before it.
TEST_F(ListChecks, ImageCutWhileSummedAheadEndsWithTheListingsErrorLine) {
    if (const auto why = lacks_preload()) GTEST_SKIP() << *why;
    const Bytes whole = chain_to_sum(entry_bytes("last", "nes", ines_image(12, 4, 81)));
    put("base.bin", std::string(100, 'b'));
    const auto header_of = [&whole](const char* name) {
        return whole.find(std::string(name) + std::string(1, '\0')) - DUDOZIVO_NAME_OFFSET;
    };
    // Cuts inside small entries, deep inside large ones (where the listing
    // reads the header before the cut and only the sums' reads meet it) and
    // before the last byte.
    for (const std::size_t cut : {std::size_t{20000}, header_of("G13") + 44 + 60000, header_of("s31") + 500,
                                  header_of("last") + 44 + 20000, header_of("last") + 44 + 150000,
                                  whole.size() - 1}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-b", "base.bin", "img.bin"},
              std::vector<std::string>{"--json", "--check", "-b", "base.bin", "img.bin"}}) {
            put("img.bin", whole);
            RunOptions options;
            options.cwd = dir.path().string();
            options.env = {"DUDOZIVO_HOOK_SUMS_AHEAD=0"};
            const RunResult uncut = run_program(DUDOZIVO_LIST_EXE, args, options);
            ASSERT_EQ(uncut.status, args[0] == "--json" ? 1 : 0) << uncut.err;  // the names alike fail the check
            for (const char* mode : {"0", "1", "wrong", "hold"}) {
                SCOPED_TRACE(args[0] + ", cut at " + std::to_string(cut) + ", helper " + mode);
                options.env = {preload_variable(DUDOZIVO_FAULT_HOOK), "DUDOZIVO_HOOK_SHORT_READ=img.bin",
                               "DUDOZIVO_HOOK_SHORT_READ_AFTER=" + std::to_string(cut),
                               std::string("DUDOZIVO_HOOK_SUMS_AHEAD=") + mode};
                const RunResult r = run_program(DUDOZIVO_LIST_EXE, args, options);
                const std::string printed = uncut.out.substr(0, r.out.size());
                EXPECT_TRUE(r.out == printed) << first_difference(r.out, printed);
                // The notes of the entries listed, then the error line.
                const std::string fault = "img.bin: Input/output error\n";
                const std::size_t notes = r.err.size() - std::min(r.err.size(), fault.size());
                EXPECT_EQ(r.err.substr(notes), fault);
                EXPECT_TRUE(r.err.substr(0, notes) == uncut.err.substr(0, notes))
                    << first_difference(r.err.substr(0, notes), uncut.err);
                EXPECT_EQ(r.status, 1);
            }
        }
    }
}

// The document read back with a JSON parser holds what the packer printed
// for every entry, the CRC-32 of its data, names that map back to their
// bytes, the end, the trailing bytes and every problem.
TEST_F(ListChecks, JsonHoldsWhatThePackerPrinted) {
    const Bytes rom = ines_image(2, 1, 7), text = "Hello, world", odd = "100% \x01\xFF\xC3\xA9";
    put("base.bin", "BASE");
    put("game.nes", rom);
    put("notes.txt", text);
    const std::string odd_name = std::string("we\xC3\xA9ird%\x7F") + ".bin";
    put(odd_name, odd);
    const RunResult packed = pack({"-c", "-b", "base.bin", "-o", "img.bin", "game.nes", "notes.txt", odd_name});
    ASSERT_EQ(packed.status, 0) << packed.err;
    write_file(path("img.bin"), *read_file(path("img.bin")) + "PADDING");

    const RunResult r = list({"--json", "img.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "img.bin: offset " + std::to_string(4 + entry_length(rom.size()) + entry_length(12) + entry_length(odd.size()) + 44) +
                         ": note: 7 bytes after the end record\n");
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["image"]["path"], "img.bin");
    EXPECT_EQ(doc["start"], (Json{{"offset", 4}, {"found", true}}));
    const Bytes files[] = {rom, text, odd};
    const Bytes names[] = {"game", "notes", "we\xC3\xA9ird%\x7F"};
    const Bytes exts[] = {"nes", "txt", "bin"};
    ASSERT_EQ(doc["entries"].size(), 3u);
    std::uint64_t offset = 4;
    std::size_t line = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Json& e = doc["entries"][i];
        EXPECT_EQ(e["offset"], offset);
        EXPECT_EQ(e["size"], files[i].size());
        EXPECT_EQ(e["fill"], (4 - files[i].size() % 4) % 4);
        EXPECT_EQ(from_json_bytes(e["name"]), names[i]);
        EXPECT_EQ(from_json_bytes(e["ext"]), exts[i]);
        EXPECT_EQ(e["crc32"], hex8(reference_crc32(files[i])));
        // P and C as the packer's <JOIN> line for this input spells them.
        line = packed.out.find("<JOIN> ", line);
        ASSERT_NE(line, std::string::npos);
        const std::string join_line = packed.out.substr(line, packed.out.find('\n', line) - line);
        EXPECT_EQ(join_line.substr(join_line.size() - 21),
                  "P:" + e["p"].get<std::string>() + " C:" + e["c"].get<std::string>());
        ++line;
        offset += entry_length(files[i].size());
    }
    EXPECT_EQ(doc["entries"][0]["p"], hex8(reference_crc32(rom.substr(16, 32768))));
    EXPECT_EQ(doc["entries"][2]["name"], "we%C3%A9ird%25%7F");
    EXPECT_EQ(doc["end"], (Json{{"offset", offset}, {"stop", "end-record"}, {"end_record", true}, {"whole", true}}));
    EXPECT_EQ(doc["trailing"], (Json{{"offset", offset + 44}, {"length", 7}}));
    EXPECT_EQ(doc["size_limit"], nullptr);
    EXPECT_EQ(doc["problems"], Json::parse(R"([{"offset":)" + std::to_string(offset + 44) +
                                           R"(,"kind":"trailing-bytes","level":"finding","text":"7 bytes after the end record"}])"));
    EXPECT_EQ(doc["check"], false);
    EXPECT_EQ(doc["status"], 0);

    // A damaged image: the document still ends, with the error among the problems.
    Bytes bad = *read_file(path("img.bin"));
    bad[4 + entry_length(rom.size())] = 'X';
    put("bad.bin", bad);
    const RunResult d = list({"--json", "--offset", "4", "bad.bin"});
    EXPECT_EQ(d.status, 1);
    const Json broken = Json::parse(d.out);
    EXPECT_EQ(broken["entries"].size(), 1u);
    EXPECT_EQ(broken["end"]["stop"], "unknown-magic");
    EXPECT_EQ(broken["end"]["whole"], false);
    EXPECT_EQ(broken["problems"].back(),
              (Json{{"offset", 4 + entry_length(rom.size())}, {"kind", "unknown-magic"}, {"level", "error"},
                    {"text", "unknown magic number 0x04174158"}}));
    EXPECT_EQ(broken["status"], 1);
    // No chain at all: a document without a start.
    put("plain.bin", "just a base");
    const RunResult none = list({"--json", "plain.bin"});
    EXPECT_EQ(none.status, 1);
    const Json nothing = Json::parse(none.out);
    EXPECT_EQ(nothing["start"], nullptr);
    EXPECT_EQ(nothing["entries"], Json::array());
    EXPECT_EQ(nothing["problems"][0]["kind"], "no-chain");
    EXPECT_EQ(nothing["problems"][0]["offset"], nullptr);
}

// Every run with --json gives a document, also when the image cannot be
// opened, and every error line of the run stands in its problems, in order
// and with the status: each line of the error stream ends with the text of
// the problem at its place.
TEST_F(ListChecks, JsonHoldsEveryErrorLine) {
    fs::create_directory(dir.path() / "adir");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    const Bytes entry = entry_bytes("a", "", "x");
    put("img.bin", "BOOT" + entry + entry_bytes("../up", "", "y") + entry_bytes("a", "", "z"));
    put("file", "");
    fs::create_directory(dir.path() / "full");
    put("full/a", "there");
    const struct {
        std::vector<std::string> args;
        const char* kinds;  // of the problems, in order
        bool opened;        // the image was opened: its length is known
    } cases[] = {
        {{"missing.bin"}, "image-not-read", false},
        {{"adir"}, "image-not-read", false},
        {{"fifo"}, "image-not-read", false},
        {{""}, "image-not-read", false},
        {{"-b", "nobase.bin", "img.bin"}, "base-not-read", true},
        {{"-b", "adir", "img.bin"}, "base-not-read", true},
        {{"-x", "out", "missing.bin"}, "image-not-read", false},
        {{"--offset", "999", "img.bin"}, "start-past-end", true},
        {{"--offset", "4", "-x", "file/sub", "img.bin"}, "directory-not-made duplicate-name", true},
        {{"--offset", "4", "-x", "full", "img.bin"},
         "not-written not-extracted duplicate-name duplicate-not-extracted", true},
        {{"--offset", "5", "img.bin"}, "unknown-magic", true},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += "'" + a + "' ";
        SCOPED_TRACE(shown);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--json");
        RunOptions quick;
        quick.cwd = dir.path().string();
        quick.timeout_seconds = 10;
        const RunResult r = run_program(DUDOZIVO_LIST_EXE, args, quick);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        ASSERT_TRUE(Json::accept(r.out)) << "no document: \"" << r.out << "\"";
        const Json doc = Json::parse(r.out);
        EXPECT_EQ(doc["status"], 1);
        EXPECT_EQ(doc["image"]["length"].is_null(), !c.opened);
        std::vector<std::string> lines;
        for (std::size_t at = 0, end = 0; (end = r.err.find('\n', at)) != std::string::npos; at = end + 1) {
            lines.push_back(r.err.substr(at, end - at));
        }
        std::string kinds;
        ASSERT_EQ(doc["problems"].size(), lines.size()) << r.err;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Json& p = doc["problems"][i];
            const std::string text = from_json_bytes(p["text"]);
            EXPECT_EQ(lines[i].substr(lines[i].size() - std::min(lines[i].size(), text.size())), text) << i;
            if (i > 0) kinds += ' ';
            kinds += p["kind"].get<std::string>();
        }
        EXPECT_EQ(kinds, c.kinds);
    }
}

Bytes ines_header(unsigned prg, unsigned chr, unsigned char flags6 = 0, unsigned char flags7 = 0,
                  unsigned char byte9 = 0) {
    Bytes h = "NES\x1a";
    h += static_cast<char>(prg);
    h += static_cast<char>(chr);
    h += static_cast<char>(flags6);
    h += static_cast<char>(flags7);
    h += '\0';
    h += static_cast<char>(byte9);
    h += Bytes(6, '\0');
    return h;
}

// The lister's own table of kinds, and the patterns of their lines: <N> a
// number, <HEX> hexadecimal digits, any other <WORD> some text.
const dudozivo::KindInfo& kind_named(const std::string& name) {
    for (const dudozivo::KindInfo& k : dudozivo::all_kinds()) {
        if (name == k.name) return k;
    }
    ADD_FAILURE() << "no kind " << name << " in the lister's table";
    return dudozivo::all_kinds()[0];
}

bool fits_pattern(const std::string& text, const char* pattern) {
    if (pattern == nullptr) return false;
    std::string re;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (*p == '<') {
            const char* close = std::strchr(p, '>');
            const std::string word(p + 1, close);
            re += word == "N" ? "[0-9]+" : word == "HEX" ? "[0-9A-F]+" : ".+";
            p = close;
        } else if (std::strchr(".^$|()[]{}*+?\\", *p) != nullptr) {
            re += '\\';
            re += *p;
        } else {
            re += *p;
        }
    }
    return std::regex_match(text, std::regex(re));
}

// The text fits one of the kind's line patterns.
::testing::AssertionResult fits_kind(const std::string& text, const std::string& kind) {
    const dudozivo::KindInfo& k = kind_named(kind);
    if (fits_pattern(text, k.line) || fits_pattern(text, k.other_line)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" is not the line of " << kind << ": " << k.line;
}

// Each finding, with one image that has it and one that lacks it: without
// --check a note and the status unchanged; with --check the same line as an
// error, and status 1. Images are "BOOT" and the entries, written out here.
struct FindingCase {
    const char* kind;
    Bytes with, without;
    std::string offset_and_text;  // of the finding's line in the image that has it
};

std::vector<FindingCase> finding_cases() {
    const Bytes rom = ines_header(1, 1) + Bytes(16384 + 8192, 'r');
    Bytes bad_fill = entry_bytes("a", "bin", "xyz");
    bad_fill.back() = '\x01';
    return {
        {"duplicate-name", entry_bytes("a", "bin", "1") + entry_bytes("a", "bin", "2"),
         entry_bytes("a", "bin", "1") + entry_bytes("b", "bin", "2"),
         "52: name \"a.bin\" also at offset 4; a lookup finds only that one"},
        {"duplicate-name-case", entry_bytes("Level", "BIN", "1") + entry_bytes("level", "bin", "2"),
         entry_bytes("Level", "BIN", "1") + entry_bytes("level", "bim", "2"),
         "52: name \"level.bin\" differs only in letter case from the one at offset 4; one file on a case-insensitive "
         "file system"},
        {"cut-name", entry_bytes(std::string(31, 'n'), "txt", "1"), entry_bytes(std::string(30, 'n'), "txt", "1"),
         "4: name \"" + std::string(31, 'n') + ".txt\" is 31 bytes long: probably cut from a longer one"},
        {"fill-not-zero", bad_fill, entry_bytes("a", "bin", "xyz"), "4: fill after the data is not zero"},
        {"trailing-bytes", entry_bytes("a", "bin", "1") + end_record() + "pad",
         entry_bytes("a", "bin", "1") + end_record(), "96: 3 bytes after the end record"},
        {"misaligned", "X" + entry_bytes("a", "bin", "1"), entry_bytes("a", "bin", "1"),
         "5: data at offset 49, not a multiple of 4 from the start of the file, nor is any entry's after it"},
        {"ines-cut", entry_bytes("g", "nes", rom.substr(0, 9000)), entry_bytes("g", "nes", rom),
         "4: iNES header announces 16384 bytes of PRG and 8192 of CHR, the entry holds 8984 after the header; the "
         "checksums are zero"},
        {"ines-cut", entry_bytes("g", "NeS", rom.substr(0, 15)), entry_bytes("g", "NeS", rom),
         "4: iNES entry of 15 bytes, shorter than its 16-byte header; the checksums are zero"},
        {"ines-trainer", entry_bytes("g", "nes", ines_header(1, 1, 0x04) + Bytes(16384 + 8192, 'r')),
         entry_bytes("g", "nes", rom),
         "4: iNES trainer: the P checksum covers its 512 bytes and leaves out the last 512 of the PRG area"},
        {"ines-nes2-size", entry_bytes("g", "nes", ines_header(1, 1, 0, 0x08, 0x21) + Bytes(16384 + 8192, 'r')),
         entry_bytes("g", "nes", ines_header(1, 1, 0, 0x08, 0) + Bytes(16384 + 8192, 'r')),
         "4: NES 2.0 size bits in byte 9 (PRG 1, CHR 2) that the checksums' 8-bit counts do not see"},
        {"ines-after-chr", entry_bytes("g", "nes", rom + "tail"), entry_bytes("g", "nes", rom),
         "4: 4 bytes after the CHR area"},
    };
}

TEST_F(ListChecks, EachFindingWithAndWithout) {
    for (const auto& c : finding_cases()) {
        SCOPED_TRACE(c.offset_and_text);
        const bool misaligned = std::string(c.kind) == "misaligned";
        const std::string start = misaligned ? "5" : "4";
        const std::string text = c.offset_and_text.substr(c.offset_and_text.find(": ") + 2);
        EXPECT_TRUE(fits_kind(text, c.kind));
        EXPECT_EQ(kind_named(c.kind).level, dudozivo::Level::finding);
        put("with.bin", "BOOT" + c.with);
        put("without.bin", "BOOT" + c.without);
        RunResult r = list({"--offset", start, "with.bin"});
        EXPECT_EQ(r.err, "with.bin: offset " + c.offset_and_text.substr(0, c.offset_and_text.find(':')) +
                             ": note:" + c.offset_and_text.substr(c.offset_and_text.find(':') + 1) + "\n");
        EXPECT_EQ(r.status, 0);
        const std::string listing = r.out;
        r = list({"--offset", start, "--check", "with.bin"});
        EXPECT_EQ(r.out, listing);
        EXPECT_EQ(r.err, "with.bin: offset " + c.offset_and_text + "\n");
        EXPECT_EQ(r.status, 1);
        r = list({"--offset", "4", "--check", "without.bin"});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        const Json doc = Json::parse(list({"--offset", start, "--check", "--json", "with.bin"}).out);
        ASSERT_EQ(doc["problems"].size(), 1u);
        EXPECT_EQ(doc["problems"][0],
                  (Json{{"offset", std::stoull(c.offset_and_text)}, {"kind", c.kind}, {"level", "finding"}, {"text", text}}));
        EXPECT_EQ(doc["status"], 1);
    }
}

// A header written out field by field: the magic, 32 bytes of name, 4 of
// extension (neither zero-filled here), the size.
Bytes raw_header(const Bytes& name32, const Bytes& ext4, std::uint32_t size) {
    return "pA\x17\x04" + name32 + ext4 + le32(size);
}

// Each way a walk stops, after one whole entry at 4: the record there and
// the walk's end.stop, and for a malformed one its error line, its kind
// among the problems and status 1.
struct StopCase {
    const char* stop;  // end.stop, and the problem's kind for a malformed record
    Bytes after;       // what follows the entry
    std::string text;  // the error line's text; empty for a whole image
};

std::vector<StopCase> stop_cases() {
    const Bytes name = "n" + Bytes(31, '\0'), ext = Bytes("bin") + '\0';
    return {
        {"end-record", end_record(), ""},
        {"end-of-image", "", ""},
        {"cut-short", Bytes("pA\x17\x04", 4) + Bytes(16, '\0'), "record cut short, 20 of 44 bytes"},
        {"unknown-magic", "ABCD" + Bytes(40, '\0'), "unknown magic number 0x44434241"},
        {"name-without-zero", raw_header(Bytes(32, 'n'), ext, 4) + "data", "name without a zero byte"},
        {"ext-without-zero", raw_header(name, "binx", 4) + "data", "extension without a zero byte"},
        {"zero-size", raw_header(name, ext, 0), "entry of size 0"},
        {"past-end", raw_header(name, ext, 100) + Bytes(10, 'd'),
         "size 100 reaches past the end of the image (10 bytes after the header)"},
        {"past-end", raw_header(name, ext, 3) + "ddd", "fill after 3 bytes of data reaches past the end of the image"},
    };
}

TEST_F(ListChecks, EachStopOfTheWalkWithItsKind) {
    const Bytes first = entry_bytes("a", "bin", "1");
    const std::uint64_t at = 4 + first.size();
    for (const auto& c : stop_cases()) {
        SCOPED_TRACE(std::string(c.stop) + ": " + c.text);
        put("img.bin", "BOOT" + first + c.after);
        const bool whole = c.text.empty();
        const RunResult r = list({"--offset", "4", "img.bin"});
        const bool end_record = c.stop == std::string("end-record");
        EXPECT_EQ(r.out, "<START> 4 given\n" + entry_line(4, 1, "a", "bin") + "<TOTAL> 1 entry, " +
                             (end_record ? "end record present, 0" : "no end record, " + std::to_string(c.after.size())) +
                             " bytes follow\n");
        EXPECT_EQ(r.err, whole ? "" : "img.bin: offset " + std::to_string(at) + ": " + c.text + "\n");
        EXPECT_EQ(r.status, whole ? 0 : 1);
        const Json doc = Json::parse(list({"--json", "--offset", "4", "img.bin"}).out);
        EXPECT_EQ(doc["end"]["stop"], c.stop);
        EXPECT_EQ(doc["end"]["offset"], at);
        EXPECT_EQ(doc["end"]["whole"], whole);
        if (whole) {
            EXPECT_EQ(doc["problems"], Json::array());
        } else {
            EXPECT_TRUE(fits_kind(c.text, c.stop));
            EXPECT_EQ(kind_named(c.stop).level, dudozivo::Level::error);
            EXPECT_EQ(doc["problems"],
                      Json::array({Json{{"offset", at}, {"kind", c.stop}, {"level", "error"}, {"text", c.text}}}));
        }
        EXPECT_EQ(doc["status"], whole ? 0 : 1);
    }
}

// The problems that are not a malformed record, and the finding that needs
// a searched start, each in a run of its own: the whole error stream, and
// the problem's entry in the document.
struct OtherProblemCase {
    const char* kind;
    std::optional<Bytes> image;     // none: there is no img.bin
    std::vector<std::string> args;  // before the image's name
    std::string err;                // the whole error stream
    Json offset;                    // the document's "offset"
    std::string text;               // the document's "text"
    int status;
};

std::vector<OtherProblemCase> other_problem_cases() {
    const Bytes one = "BOOT" + entry_bytes("a", "bin", "1") + end_record();
    const Bytes two = "BOOT" + entry_bytes("a", "bin", "1") + entry_bytes("a", "bin", "2") + end_record();
    Bytes damaged = "BOOT" + entry_bytes("a", "bin", "1") + entry_bytes("b", "bin", "2") + end_record();
    damaged.replace(4 + 40, 4, le32(8));  // a's size: its chain leads into b's header
    const Bytes magic_in_base = Bytes("B\x04pA\x17\x04__", 8) + entry_bytes("a", "bin", "1") + end_record();
    const std::string no_chain = "no chain of entries found; give -b BASEFILE or --offset N";
    const std::string past = "past the end of the image (" + std::to_string(one.size()) + " bytes)";
    const std::string magic = "entry magic number before the start, not linked to the chain";
    const std::string header = "entry header \"a.bin\" before the start, as the packer writes them, not linked to the chain";
    const std::string dots = "name \"..\" is a directory name, not extracted";
    const std::string duplicate = "img.bin: offset 52: note: name \"a.bin\" also at offset 4; a lookup finds only that one\n";
    const std::string later = "not extracted: \"a.bin\" stands for the entry at offset 4, the one a lookup finds";
    const std::string over = "the end record ends 16 bytes past the size limit of 80 bytes; the image is 16 bytes too big";
    const std::string missing = "img.bin: No such file or directory";
    const std::string no_base = "nobase.bin: No such file or directory";
    const std::string no_dir = "one.bin/out: Not a directory";
    return {
        {"no-chain", Bytes("just a base"), {}, "img.bin: " + no_chain + "\n", nullptr, no_chain, 1},
        {"start-past-end", one, {"--offset", "1000"}, "img.bin: offset 1000: " + past + "\n", 1000, past, 1},
        {"magic-before-start", magic_in_base, {}, "img.bin: offset 2: note: " + magic + "\n", 2, magic, 0},
        {"header-before-start", damaged, {}, "img.bin: offset 4: note: " + header + "\n", 4, header, 0},
        {"not-extracted", "BOOT" + entry_bytes("..", "", "1") + end_record(), {"-x", "out"},
         "img.bin: offset 4: " + dots + "\n", 4, dots, 1},
        {"duplicate-not-extracted", two, {"-x", "out"}, duplicate + "img.bin: offset 52: note: " + later + "\n", 52,
         later, 0},
        {"not-written", one, {"-x", "out"}, "out/a.bin: File exists\n", 4, "out/a.bin: File exists", 1},
        {"over-size-limit", one, {"--max-size", "80"}, "img.bin: offset 52: " + over + "\n", 52, over, 1},
        {"image-not-read", std::nullopt, {}, missing + "\n", nullptr, missing, 1},
        {"base-not-read", one, {"-b", "nobase.bin"}, no_base + "\n", nullptr, no_base, 1},
        {"directory-not-made", one, {"-x", "one.bin/out"}, no_dir + "\n", nullptr, no_dir, 1},
    };
}

TEST_F(ListChecks, EachOtherProblemWithItsKind) {
    put("one.bin", "a file, where the directory would go");
    for (const auto& c : other_problem_cases()) {
        SCOPED_TRACE(c.kind);
        EXPECT_TRUE(fits_kind(c.text, c.kind));
        std::vector<std::string> args = c.args;
        args.push_back("img.bin");
        for (const bool json : {false, true}) {
            fs::remove_all(path("out"));
            fs::remove(path("img.bin"));
            if (c.image) put("img.bin", *c.image);
            if (std::string(c.kind) == "not-written") {
                fs::create_directory(path("out"));
                put("out/a.bin", "there before");
            }
            if (!json) {
                const RunResult r = list(args);
                EXPECT_EQ(r.err, c.err);
                EXPECT_EQ(r.status, c.status);
                continue;
            }
            std::vector<std::string> json_args = args;
            json_args.insert(json_args.begin(), "--json");
            const Json doc = Json::parse(list(json_args).out);
            const Json expected = {{"offset", c.offset},
                                   {"kind", c.kind},
                                   {"level", dudozivo::level_name(kind_named(c.kind).level)},
                                   {"text", c.text}};
            EXPECT_NE(std::find(doc["problems"].begin(), doc["problems"].end(), expected), doc["problems"].end())
                << doc["problems"].dump();
            EXPECT_EQ(doc["status"], c.status);
        }
    }
}

// Every kind of the lister's table is asserted by one of the three tables
// above, with its line and its document entry.
TEST(ListKinds, EveryKindIsAssertedByATable) {
    std::set<std::string> asserted;
    for (const auto& c : finding_cases()) asserted.insert(c.kind);
    for (const auto& c : stop_cases()) {
        if (!c.text.empty()) asserted.insert(c.stop);
    }
    for (const auto& c : other_problem_cases()) asserted.insert(c.kind);
    // ListChecks.NamesThatTheScratchFileLosesFailTheRun
    EXPECT_TRUE(fits_kind(LOST_NAMES_TEXT, LOST_NAMES_KIND));
    asserted.insert(LOST_NAMES_KIND);
    std::set<std::string> table;
    for (const dudozivo::KindInfo& k : dudozivo::all_kinds()) table.insert(k.name);
    EXPECT_EQ(asserted, table);
}

std::string squeezed(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '\n') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The document's table of findings is the lister's: a row per finding, in
// order, with its kind and its line; its list of the other problems names
// every other kind. --help names every finding.
TEST(ListKinds, DocumentAndHelpAreTheTable) {
    const std::string doc = read_file(DUDOZIVO_SOURCE_DIR "/docs/dudozivo-list-json.md").value_or("");
    ASSERT_FALSE(doc.empty());
    const std::size_t findings = doc.find("\n## Findings\n");
    ASSERT_NE(findings, std::string::npos);
    std::vector<std::string> rows, expected;
    std::istringstream lines(doc.substr(findings, doc.find("\n## ", findings + 1) - findings));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| `", 0) == 0) rows.push_back(line);
    }
    std::string others;
    for (const dudozivo::KindInfo& k : dudozivo::all_kinds()) {
        if (k.level != dudozivo::Level::finding) {
            others += k.name;
            continue;
        }
        std::string row = std::string("| `") + k.name + "` | `" + k.line + "`";
        if (k.other_line != nullptr) row += std::string(", or `") + k.other_line + "`";
        expected.push_back(row);
    }
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].substr(0, expected[i].size()), expected[i]);
    }
    const std::size_t list_at = doc.find("- `problems` holds");
    ASSERT_NE(list_at, std::string::npos);
    const std::string problems = doc.substr(list_at, doc.find("\n- ", list_at + 1) - list_at);
    for (const dudozivo::KindInfo& k : dudozivo::all_kinds()) {
        if (k.level == dudozivo::Level::finding) continue;
        EXPECT_NE(problems.find(std::string("`") + k.name + "`"), std::string::npos) << k.name;
    }

    RunOptions options;
    const RunResult help = run_program(DUDOZIVO_LIST_EXE, {"--help"}, options);
    ASSERT_EQ(help.status, 0);
    const std::string shown = squeezed(help.out);
    for (const dudozivo::KindInfo& k : dudozivo::all_kinds()) {
        if (k.level == dudozivo::Level::finding) {
            EXPECT_NE(shown.find(k.help), std::string::npos) << k.name << ": " << k.help;
        }
    }
}

// --max-size: under, at and over the limit, by K, M and plain bytes.
TEST_F(ListChecks, MaxSizeUnderAtAndOver) {
    put("base.bin", Bytes(1000, 'b'));
    put("a.bin", Bytes(1000, 'a'));
    put("b.txt", Bytes(5, 't'));
    ASSERT_EQ(pack({"-c", "-b", "base.bin", "-o", "img.bin", "a.bin", "b.txt"}).status, 0);
    const std::uint64_t length = 1000 + entry_length(1000) + entry_length(5) + 44;  // 2140
    ASSERT_EQ(fs::file_size(path("img.bin")), length);
    const std::string listing = "<START> 1000 found\n" + entry_line(1000, 1000, "a", "bin") +
                                entry_line(2044, 5, "b", "txt") + "<TOTAL> 2 entries, end record present, 0 bytes follow\n";
    const struct {
        std::string size;
        std::uint64_t limit;
        std::string err;
    } cases[] = {
        {"3K", 3072, ""},
        {"2140", 2140, ""},
        {"2139", 2139, "img.bin: offset 2096: the end record ends 1 bytes past the size limit of 2139 bytes; the image is 1 bytes too big\n"},
        {"2050", 2050, "img.bin: offset 2044: entry \"b.txt\" ends 46 bytes past the size limit of 2050 bytes; the image is 90 bytes too big\n"},
        {"1k", 1024, "img.bin: offset 1000: entry \"a.bin\" ends 1020 bytes past the size limit of 1024 bytes; the image is 1116 bytes too big\n"},
        {"500", 500, "img.bin: offset 0: the base ends 500 bytes past the size limit of 500 bytes; the image is 1640 bytes too big\n"},
        {"1M", 1048576, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const RunResult r = list({"img.bin", "--max-size", c.size});
        const std::uint64_t free = c.limit > length ? c.limit - length : 0, over = length > c.limit ? length - c.limit : 0;
        EXPECT_EQ(r.out, listing + "<SIZE> " + std::to_string(c.limit) + " limit, 2140 used, " + std::to_string(free) +
                             " free, " + std::to_string(over) + " over\n");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        const Json doc = Json::parse(list({"img.bin", "--json", "--max-size=" + c.size}).out);
        EXPECT_EQ(doc["size_limit"]["limit"], c.limit);
        EXPECT_EQ(doc["size_limit"]["used"], length);
        EXPECT_EQ(doc["size_limit"]["free"], free);
        EXPECT_EQ(doc["size_limit"]["over"], over);
        EXPECT_EQ(doc["size_limit"]["first_over"].is_null(), c.err.empty());
        EXPECT_EQ(doc["status"], c.err.empty() ? 0 : 1);
    }
    const Json doc = Json::parse(list({"img.bin", "--json", "--max-size", "2050"}).out);
    EXPECT_EQ(doc["size_limit"]["first_over"], (Json{{"offset", 2044}, {"what", "entry"}, {"by", 46}, {"name", "b.txt"}}));

    // Without an end record the last entry ends the image: a limit of its
    // very length passes, one byte less does not.
    ASSERT_EQ(pack({"-b", "base.bin", "-o", "open.bin", "a.bin", "b.txt"}).status, 0);
    const std::string open_listing = "<START> 1000 found\n" + entry_line(1000, 1000, "a", "bin") +
                                     entry_line(2044, 5, "b", "txt") + "<TOTAL> 2 entries, no end record, 0 bytes follow\n";
    const struct {
        std::string size;
        std::string tail;
        std::string err;
    } open_cases[] = {
        {"2096", "<SIZE> 2096 limit, 2096 used, 0 free, 0 over\n", ""},
        {"2095", "<SIZE> 2095 limit, 2096 used, 0 free, 1 over\n",
         "open.bin: offset 2044: entry \"b.txt\" ends 1 bytes past the size limit of 2095 bytes; the image is 1 bytes too big\n"},
    };
    for (const auto& c : open_cases) {
        SCOPED_TRACE("no end record, " + c.size);
        const RunResult r = list({"open.bin", "--max-size", c.size});
        EXPECT_EQ(r.out, open_listing + c.tail);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    }
    for (const std::string bad : {"", "12T", "K", "-1", "1.5M", "99999999999999999999"}) {
        const RunResult r = list({"img.bin", "--max-size", bad});
        EXPECT_EQ(r.err, "dudozivo-list: invalid size '" + bad + "'\nTry 'dudozivo-list --help' for more information.\n");
        EXPECT_EQ(r.status, 2);
    }
}

}  // namespace
