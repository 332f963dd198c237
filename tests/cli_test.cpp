// End-to-end tests: the built packer runs in a temporary directory; its
// standard output, error stream, exit status and image bytes are compared
// exactly.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.hpp"

using namespace testing_support;

namespace {

// The value goes to the runner, not to the tool. It suits runs with inputs such as a FIFO or an
// endless device, where a tool that waits would otherwise hang the suite.
RunOptions with_timeout(unsigned seconds) {
    RunOptions o;
    o.timeout_seconds = seconds;
    return o;
}
RunOptions with_stdout(Stdout mode) {
    RunOptions o;
    o.stdout_mode = mode;
    return o;
}

// googletest builds a new fixture for each test, so each starts with its own directory and without
// a tobu.bin from another test.
class Cli : public ::testing::Test {
protected:
    TempDir dir;

    std::string path(const std::string& name) const { return dir.file(name); }
    void put(const std::string& name, const Bytes& bytes) const { write_file(path(name), bytes); }
    // A file that does not exist gives an empty optional, which compares unequal to an empty
    // string. A comparison with "" therefore demands a file that exists and has no bytes.
    std::optional<Bytes> get(const std::string& name) const { return read_file(path(name)); }
    bool exists(const std::string& name) const { return ::access(path(name).c_str(), F_OK) == 0; }

    // The options are taken by value, so setting cwd leaves the caller's copy alone. Relative
    // names in args, and the tool's default paths ./bin/base.bin and ./tobu.bin, then resolve
    // inside the test directory.
    RunResult run(const std::vector<std::string>& args, RunOptions options = {}) const {
        options.cwd = dir.path().string();
        return run_program(DUDOZIVO_EXE, args, options);
    }

    // Puts the base where the tool looks when -b is absent. The directory has to exist before the
    // file can be written into it.
    void make_default_base(const Bytes& bytes) const {
        ::mkdir(path("bin").c_str(), 0755);
        put("bin/base.bin", bytes);
    }
};

TEST_F(Cli, TypicalRun) {
    const Bytes base = "BASE\xFF\x00z";  // 7 bytes: entries start at offset 7
    const Bytes rom = ines_image(1, 1, 21, 5);
    const Bytes text = "hello!";
    make_default_base(Bytes(base.data(), 7));
    put("a.nes", rom);
    put("b.txt", text);

    const auto r = run({"-c", "-o", "cart.bin", "a.nes", "b.txt"});

    // The image has a 16-byte header, one area of 16384 bytes, one of 8192 and 5 trailing bytes. P
    // covers the first area and C the second; the header and the trailing bytes belong to neither
    // checksum.
    const std::uint32_t p = reference_crc32(rom.substr(16, 16384));
    const std::uint32_t c = reference_crc32(rom.substr(16 + 16384, 8192));
    // The line for b is spelled out instead of built with join, which pins the column padding and
    // the zero checksums of an input that is no ROM independently of the helper.
    EXPECT_EQ(r.out, BANNER + join("a", "nes", p, c) +
                         "<JOIN> b                               txt  P:00000000 C:00000000\n" + done("cart.bin"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("cart.bin"),
              Bytes(base.data(), 7) + entry_bytes("a", "nes", rom) + entry_bytes("b", "txt", text) + end_record());
}

TEST_F(Cli, ExactImageBytesOfSmallEntries) {
    // 1, 4 and 6 bytes give entries of 48, 48 and 52 bytes.
    make_default_base("BB");
    put("x.bin", "1");
    put("y.bin", "1234");
    put("z.bin", "123456");
    const auto r = run({"x.bin", "y.bin", "z.bin"});
    EXPECT_EQ(r.status, 0);
    // The expected image is written out by hand here, so that a mistake in entry_bytes cannot hide
    // the same mistake in the tool. An entry is 4 fixed bytes, a 32-byte name, a 4-byte extension
    // and a 4-byte length, 44 bytes in all, followed by the data.
    const Bytes h = "\x70\x41\x17\x04";
    const auto name = [](const char* n) { Bytes f = n; f.resize(32, '\0'); return f; };
    const Bytes ext = Bytes("bin\0", 4);
    // The length field is little-endian and holds the unpadded size, while the data is filled with
    // zeros to a multiple of 4. For z that is length 6 and 8 stored bytes, so 44 + 8 = 52. The
    // explicit counts passed to Bytes keep the zero bytes, at which a plain C string would end.
    EXPECT_EQ(get("tobu.bin"), "BB" + h + name("x") + ext + Bytes("\1\0\0\0", 4) + Bytes("1\0\0\0", 4) +
                                   h + name("y") + ext + Bytes("\4\0\0\0", 4) + "1234" +
                                   h + name("z") + ext + Bytes("\6\0\0\0", 4) + Bytes("123456\0\0", 8));
}

// The usage text goes to standard output, yet the status is 1. An empty argument list must also
// leave no output file behind.
TEST_F(Cli, NoArgumentsPrintsUsage) {
    const auto r = run({});
    EXPECT_EQ(r.out, BANNER +
                         "usage: dudozivo [-c] [-b <BaseFile>] [-o <OutFile>] <InFile1> ...\n"
                         "\t-c   Add END-MAGIC-NUM (PLX Compatible)\n"
                         "\t-b   Set BaseFile      (def. \"./bin/base.bin\")\n"
                         "\t-o   Set OutFile       (def. \"./tobu.bin\")\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("tobu.bin"));
}

// A run without inputs is valid as long as some argument is given. The base is 10 bytes long, not
// a multiple of 4, and the end record follows it directly without padding.
TEST_F(Cli, OptionsOnlyCopyTheBase) {
    make_default_base("0123456789");
    auto r = run({"-c"});
    EXPECT_EQ(r.out, BANNER + done("./tobu.bin"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("tobu.bin"), "0123456789" + end_record());

    r = run({"-c", "-c", "-o", "o.bin"});  // -c twice: one end record
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("o.bin"), "0123456789" + end_record());
}

// Pins how arguments are read: the byte after the dash selects the option, the value is the next
// argument whatever it looks like, and options may follow inputs. Unknown options are dropped
// without a message.
TEST_F(Cli, OptionQuirks) {
    put("base.bin", "BASE");
    put("bar", "BAR!");
    put("x", "old x");
    put("in.txt", "data");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out_file;
        Bytes image;
        std::string stdout_text;
    };
    // In the "-o -c" row, -c is consumed as the file name, so no end record is written. In the
    // "-B" row, the unknown option takes no value, so base.bin after it becomes an ordinary input.
    // In the "second byte only" row, -cx still counts as -c, while "-" and "-x" do nothing.
    const Case cases[] = {
        {"last -o counts", {"-b", "base.bin", "-o", "x", "in.txt", "-o", "y"}, "y",
         "BASE" + entry_bytes("in", "txt", "data"), BANNER + join("in", "txt") + done("y")},
        {"-B is no option", {"-b", "base.bin", "-o", "o1", "-B", "base.bin"}, "o1",
         "BASE" + entry_bytes("base", "bin", "BASE"), BANNER + join("base", "bin") + done("o1")},
        {"-bfoo takes the next", {"-bfoo", "bar", "-o", "o2", "in.txt"}, "o2",
         "BAR!" + entry_bytes("in", "txt", "data"), BANNER + join("in", "txt") + done("o2")},
        {"-o -c", {"-b", "base.bin", "-o", "-c"}, "-c", "BASE", BANNER + done("-c")},
        {"second byte only", {"-base", "base.bin", "-output", "o3", "-cx", "-", "-x", "in.txt"}, "o3",
         "BASE" + entry_bytes("in", "txt", "data") + end_record(), BANNER + join("in", "txt") + done("o3")},
        {"input twice", {"-b", "base.bin", "-o", "o4", "in.txt", "in.txt"}, "o4",
         "BASE" + entry_bytes("in", "txt", "data") + entry_bytes("in", "txt", "data"),
         BANNER + join("in", "txt") + join("in", "txt") + done("o4")},
        {"percent in the output path", {"-b", "base.bin", "-o", "100%s.bin"}, "100%s.bin", "BASE",
         BANNER + done("100%s.bin")},
    };
    for (const auto& c : cases) {
        const auto r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.out, c.stdout_text) << c.what;
        EXPECT_EQ(get(c.out_file), c.image) << c.what;
    }
    // The first row names x before a later -o replaces it. Its old content shows that the tool
    // opens the output after reading the whole command line, not at each -o.
    EXPECT_EQ(get("x"), "old x");
}

TEST_F(Cli, ArgumentsArriveAsTheShellExpandedThem) {
    // The shell has expanded the patterns already (here: none was); the
    // tool expands nothing a second time, and quotes are plain bytes.
    make_default_base("BASE");
    put("a.nes", "AAAA");
    put("\"b.nes\"", "BBBB");
    // The pattern *.nes would match the existing a.nes, so a second expansion would show up as an
    // extra entry. For the quoted name, the part before the dot is "b with its quote, and the
    // extension nes" is cut to three bytes, which drops the closing quote.
    const auto r = run({"*.nes", "a?nes", "\"b.nes\""});
    EXPECT_EQ(r.err, "*.nes: No such file or directory\na?nes: No such file or directory\n");
    EXPECT_EQ(r.out, BANNER + join("\"b", "nes") + done("./tobu.bin"));
    EXPECT_EQ(get("tobu.bin"), "BASE" + entry_bytes("\"b", "nes", "BBBB"));
}

TEST_F(Cli, ReportLineOfLongNamesAndPaths) {
    make_default_base("BASE");
    // 31 characters are the most that fit the 32-byte name field with a terminating zero. The
    // second name has 34 and is cut to the same 31, and the directory part is dropped from both.
    // The .nes file holds 4 bytes, too few for an iNES header, so its checksums stay zero.
    const std::string name31(31, 'n');
    ::mkdir(path("roms").c_str(), 0755);
    put("roms/" + name31 + ".nes", "tiny");
    put("roms/" + name31 + "XYZ.txt", "tiny");
    const auto r = run({"roms/" + name31 + ".nes", "roms/" + name31 + "XYZ.txt"});
    EXPECT_EQ(r.out, BANNER + "<JOIN> " + name31 + " nes  P:00000000 C:00000000\n" +
                         "<JOIN> " + name31 + " txt  P:00000000 C:00000000\n" + done("./tobu.bin"));
    EXPECT_EQ(r.status, 0);
}

TEST_F(Cli, RomChecksumsByExtensionCase) {
    make_default_base("BASE");
    // Two areas of 16384 bytes and none of the second kind, so P alone is computed. The same bytes
    // go under four names, which leaves the extension as the sole cause of any difference.
    const Bytes rom = ines_image(2, 0, 3);
    for (const char* n : {"a.NES", "b.Nes", "c.nesfile", "d.bin"}) put(n, rom);
    // The extension is matched without regard to case but reported as given. nesfile is cut to nes
    // and still gets a checksum, whereas the identical bytes in d.bin get none.
    const auto r = run({"a.NES", "b.Nes", "c.nesfile", "d.bin"});
    const std::uint32_t p = reference_crc32(rom.substr(16, 2 * 16384));
    EXPECT_EQ(r.out, BANNER + join("a", "NES", p) + join("b", "Nes", p) + join("c", "nes", p) + join("d", "bin") +
                         done("./tobu.bin"));
}

TEST_F(Cli, InputsThatAreNotPackedLetTheRunGoOn) {
    make_default_base("BASE");
    put("ok.txt", "OK");
    put("empty.txt", "");
    ::mkdir(path("sub").c_str(), 0755);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    // A link that points to itself, so resolving it fails with ELOOP.
    ASSERT_EQ(::symlink("loop", path("loop").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", path("dangling").c_str()), 0);
    // ok.txt comes last to prove that every failure before it was survived. Opening a FIFO for
    // reading without a writer blocks, and /dev/zero has no end; the time limit turns either kind
    // of hang into a failed check.
    const auto r = run({"missing.txt", "empty.txt", "sub", "fifo", "/dev/zero", "loop", "dangling", "", "ok.txt"},
                       with_timeout(20));
    EXPECT_FALSE(r.timed_out);
    // The messages keep the order of the arguments. empty.txt is passed over without a message,
    // and the empty argument yields the error text with no path in front. None of these changes
    // the status from 0.
    EXPECT_EQ(r.err,
              "missing.txt: No such file or directory\n"
              "sub: Is a directory\n"
              "fifo: Invalid argument\n"
              "/dev/zero: Invalid argument\n"
              "loop: Too many levels of symbolic links\n"
              "dangling: No such file or directory\n"
              "No such file or directory\n");
    EXPECT_EQ(r.out, BANNER + join("ok", "txt") + done("./tobu.bin"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("tobu.bin"), "BASE" + entry_bytes("ok", "txt", "OK"));
}

TEST_F(Cli, InputThatYieldsLessThanItsLengthIsNotPacked) {
    // Files under /sys report a length of a page but yield only their text:
    // a regular file that comes up short, as one that shrinks while read.
    std::string short_file;
    for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/profiling",
                                  "/sys/power/state", "/sys/kernel/uevent_seqnum"}) {
        struct stat st {};
        if (::stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            read_file(candidate).value_or(Bytes(st.st_size, 'x')).size() < static_cast<std::size_t>(st.st_size)) {
            short_file = candidate;
            break;
        }
    }
    if (short_file.empty()) GTEST_SKIP() << "no file here reports more bytes than it holds";
    make_default_base("BASE");
    put("ok.txt", "OK");
    // No JOIN line and no part of an entry may remain for the short file, so the tool has to know
    // that the data is complete before it reports or appends anything.
    auto r = run({short_file, "ok.txt"});
    EXPECT_EQ(r.err, short_file + ": Input/output error\n");
    EXPECT_EQ(r.out, BANNER + join("ok", "txt") + done("./tobu.bin"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("tobu.bin"), "BASE" + entry_bytes("ok", "txt", "OK"));

    // The same short read is fatal when the file is the base: the run ends after the banner with
    // status 1 and ok.txt is not tried.
    r = run({"-b", short_file, "ok.txt"});
    EXPECT_EQ(r.err, short_file + ": Input/output error\n");
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 1);
}

TEST_F(Cli, InputsLongerThanTheWindowArePackedInPieces) {
    // The tool reads and writes 2 MiB at a time. An iNES image whose areas
    // cross several window edges (at odd offsets: they start at byte 16),
    // and inputs one byte around a window's length.
    constexpr std::size_t WINDOW = 2u << 20;
    const Bytes base = random_bytes(WINDOW + 3, 40);
    // The first area spans bytes 16 to 3276816 and the second runs on to 4505616. With windows
    // counted from byte 0, the edge at 2097152 falls inside the first and the one at 4194304
    // inside the second, so both checksums must carry over from one piece to the next.
    const Bytes rom = ines_image(200, 150, 41, 7);  // 16 + 3.2 MiB + 1.2 MiB + 7
    // These three need 1, 0 and 3 bytes of padding. The base is WINDOW + 3 bytes long, so the
    // entries also start at an odd offset in the output.
    const Bytes below = random_bytes(WINDOW - 1, 42), exact = random_bytes(WINDOW, 43),
                above = random_bytes(WINDOW + 1, 44);
    make_default_base(base);
    put("big.nes", rom);
    put("below.bin", below);
    put("exact.bin", exact);
    put("above.bin", above);

    const auto r = run({"-c", "-o", "out.bin", "big.nes", "below.bin", "exact.bin", "above.bin"});
    const std::uint32_t p = reference_crc32(rom.substr(16, 200 * 16384));
    const std::uint32_t c = reference_crc32(rom.substr(16 + 200 * 16384, 150 * 8192));
    EXPECT_EQ(r.out, BANNER + join("big", "nes", p, c) + join("below", "bin") + join("exact", "bin") +
                         join("above", "bin") + done("out.bin"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const Bytes image = base + entry_bytes("big", "nes", rom) + entry_bytes("below", "bin", below) +
                        entry_bytes("exact", "bin", exact) + entry_bytes("above", "bin", above) + end_record();
    // The image is about 12 MiB. Comparing through same_bytes keeps a mismatch from printing both
    // strings in full, as EXPECT_EQ would.
    EXPECT_TRUE(same_bytes(get("out.bin").value_or(""), image)) << "the image";
}

TEST_F(Cli, BaseFailuresEndTheRun) {
    put("in.txt", "data");
    put("empty.bin", "");
    ::mkdir(path("sub").c_str(), 0755);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string err;
        bool output_created;  // as an empty file
    };
    // The rows fix the order of work: the output is opened before the base is read. A bad base
    // therefore leaves an empty tobu.bin, while a bad output path ends the run before anything is
    // created. An option at the end of the line without its value gives an empty path, not the
    // default one.
    const Case cases[] = {
        {"default base missing", {"in.txt"}, "./bin/base.bin: No such file or directory\n", true},
        {"empty base", {"-b", "empty.bin", "in.txt"}, "", true},
        {"base is a directory", {"-b", "sub", "in.txt"}, "sub: Is a directory\n", true},
        {"base is a FIFO", {"-b", "fifo", "in.txt"}, "fifo: Invalid argument\n", true},
        {"-b without value", {"in.txt", "-b"}, "No such file or directory\n", true},
        {"-o without value", {"-b", "in.txt", "in.txt", "-o"}, "No such file or directory\n", false},
        {"output is a directory", {"-b", "in.txt", "-o", "sub"}, "sub: Is a directory\n", false},
    };
    for (const auto& c : cases) {
        ::unlink(path("tobu.bin").c_str());
        const auto r = run(c.args, with_timeout(20));
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, BANNER) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // The file of the previous row was unlinked above, so what is found here comes from this
        // run. The comparison with "" fails both for a missing file and for one with content.
        if (c.output_created) {
            EXPECT_EQ(get("tobu.bin"), "") << c.what;
        } else {
            EXPECT_FALSE(exists("tobu.bin")) << c.what;
        }
    }
}

TEST_F(Cli, BaseAndOutputThatAreOneFileAreRefused) {
    ::mkdir(path("d").c_str(), 0755);
    put("d/base.bin", "PRECIOUS");
    put("in.txt", "data");
    ASSERT_EQ(::symlink("d/base.bin", path("link.bin").c_str()), 0);
    ASSERT_EQ(::link(path("d/base.bin").c_str(), path("hard.bin").c_str()), 0);
    // The same file is reached by its own path, a detour through "..", a symbolic link and a hard
    // link. Comparing path text would miss the last three, and resolving links would still miss
    // the hard one; device and inode numbers catch them all.
    for (const std::string out : {"d/base.bin", "./d/../d/base.bin", "link.bin", "hard.bin"}) {
        const auto r = run({"-b", "d/base.bin", "-o", out, "in.txt", "-c"});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.out, BANNER) << out;
        EXPECT_EQ(r.err, out + ": Invalid argument\n") << out;
        // The content survives only if the refusal comes before the output is truncated, since
        // opening the base as an output in the usual way would empty it.
        EXPECT_EQ(get("d/base.bin"), "PRECIOUS") << out;
    }
}

// The console lines would land in the image, and the image in the console
// lines; the device that throws everything away is an output like any.
TEST_F(Cli, OutputThatIsStandardOutputOrErrorIsRefused) {
    put("base.bin", "BASE");
    put("in.txt", "data");
    for (const std::string out : {"/dev/stdout", "/proc/self/fd/1", "/dev/stderr", "/dev/fd/2"}) {
        // The paths for descriptor 2 end in the digit, except /dev/stderr, which has to be named.
        // The flag selects the stream that the message must mention.
        const bool error_stream = out.back() == '2' || out == "/dev/stderr";
        const auto r = run({"-b", "base.bin", "-o", out, "in.txt", "-c"});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.out, BANNER) << out;
        EXPECT_EQ(r.err, out + ": the output file is " + (error_stream ? "standard error" : "standard output") + "\n")
            << out;
    }
    const auto r = run({"-b", "base.bin", "-o", "/dev/null", "in.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, BANNER + join("in", "txt") + done("/dev/null"));
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, FailedAppendsGiveNoDoneLine) {
    // A file size limit lets the base through and makes appends fail from
    // some point on, as a disk that fills up during the run would. Each row
    // has one append fail alone, so a result that goes unheeded shows as a
    // <DONE> line or status 0.
    make_default_base("BASE");
    put("a.txt", "aaaa");
    put("b.txt", "bbbbb");
    // An input longer than the window of 2 MiB is copied by the kernel
    // after its first window is written.
    const Bytes big = random_bytes(3u << 20, 21);
    put("big.bin", big);
    // With the 44 bytes before the data, a is 48 bytes and b, whose 5 bytes are padded to 8, is
    // 52. After the 4-byte base, a ends at 52 and b at 104; the limits below are set against these
    // offsets.
    const Bytes a = entry_bytes("a", "txt", "aaaa"), b = entry_bytes("b", "txt", "bbbbb");
    const std::string too_large = "./tobu.bin: File too large\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::uint64_t limit;
        std::string err;
        std::string out;
        Bytes whole;  // the image without a limit; the run leaves its first `limit` bytes
    };
    // Limit 60 cuts b's header after 8 bytes, so header, data and end record each fail and give
    // three messages. 104 leaves room for everything but the end record. 99 admits 3 of b's 8 data
    // bytes. In the last row, big's first window ends at 96 + 2097152 = 2097248, so 2500000 is
    // reached during the copy that follows.
    const Case cases[] = {
        {"header cut, then the data and the end record",
         {"-c", "a.txt", "b.txt"}, 60, too_large + too_large + too_large,
         BANNER + join("a", "txt") + join("b", "txt"), "BASE" + a + b + end_record()},
        {"the end record alone", {"-c", "a.txt", "b.txt"}, 4 + a.size() + b.size(), too_large,
         BANNER + join("a", "txt") + join("b", "txt"), "BASE" + a + b + end_record()},
        {"the last input's data alone", {"a.txt", "b.txt"}, 4 + a.size() + 44 + 3, too_large,
         BANNER + join("a", "txt") + join("b", "txt"), "BASE" + a + b},
        {"the kernel's copy of the last input", {"a.txt", "big.bin"}, 2'500'000, too_large,
         BANNER + join("a", "txt") + join("big", "bin"), "BASE" + a + entry_bytes("big", "bin", big)},
    };
    for (const auto& c : cases) {
        RunOptions limited;
        // Exceeding this limit raises SIGXFSZ, which by default kills the process. The write
        // returns the expected "File too large" only while that signal is ignored or blocked.
        limited.file_size_limit = c.limit;
        const auto r = run(c.args, limited);
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        // What was written before the failure stays in place: the tool neither removes the output
        // nor cuts it back to the last complete entry.
        EXPECT_TRUE(same_bytes(get("tobu.bin").value_or(""), c.whole.substr(0, c.limit))) << c.what;
    }
}

TEST_F(Cli, OutputOnFullDisk) {
    if (const auto why = lacks_full_device()) GTEST_SKIP() << *why;
    make_default_base("BASE");
    // /dev/full accepts being opened and fails each write with ENOSPC. One message despite -c
    // shows that a failed copy of the base ends the run before the end record is tried.
    const auto r = run({"-o", "/dev/full", "-c"});
    EXPECT_EQ(r.err, "/dev/full: No space left on device\n");
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 1);
}

// A closed, full or broken standard output: the fault table. Here, the
// reader that goes early, and a closed error stream.
TEST_F(Cli, StandardOutputThatCannotBeWritten) {
    make_default_base("BASE");
    put("in.txt", "data");
    const Bytes image = "BASE" + entry_bytes("in", "txt", "data");

    // A reader that takes the first line and goes, as `| head -n 1` does,
    // costs neither the image nor an entry of it: the run goes on to the
    // end and reports the lost lines once.
    std::vector<std::string> args = {"-c"};
    Bytes many = "BASE";
    // A JOIN line takes 66 bytes, so 3000 of them come to nearly 200 kB, more than the 64 KiB a
    // Linux pipe holds by default. The tool is thus bound to meet the closed pipe. Data lengths
    // cycle through 1 to 7, which covers every amount of padding.
    for (int i = 0; i < 3000; ++i) {
        const std::string name = std::string("f").append(std::to_string(i));
        const Bytes data = random_bytes(static_cast<std::size_t>(i % 7 + 1), static_cast<std::uint32_t>(i));
        put(name + ".txt", data);
        args.push_back(name + ".txt");
        many += entry_bytes(name, "txt", data);
    }
    auto r = run(args, with_stdout(Stdout::first_line));
    // The banner begins with a line break, so the first line the reader takes is an empty one.
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.err, "stdout: Broken pipe\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(same_bytes(get("tobu.bin").value_or(""), many + end_record())) << "the image";

    // With descriptor 2 closed, the next file opened could receive that number, and the message
    // about the missing input would then land in the image or another file. The exact image shows
    // that it does not, and the lost message leaves the status at 0.
    RunOptions no_stderr;
    no_stderr.close_stderr = true;
    r = run({"in.txt", "missing"}, no_stderr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("tobu.bin"), image);
}

}  // namespace
