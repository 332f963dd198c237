// End-to-end tests of the Windows build under Wine. Each run goes through a
// batch file that cmd.exe executes, so the command line reaches the tool as
// a Windows console passes it: one string, its patterns unexpanded. Standard
// output, error stream, exit status and image bytes are compared exactly;
// console lines end in CR LF there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "test_support.hpp"

using namespace testing_support;

namespace {

const std::string WINDOWS_EXE = DUDOZIVO_WINDOWS_EXE;  // empty: no Windows build configured
const std::string WINDOWS_LIST_EXE = DUDOZIVO_WINDOWS_LIST_EXE;

std::string find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// The prefix's drive Z: is the root of the Linux file system.
std::string windows_path(const std::string& unix_path) {
    std::string out = "Z:" + unix_path;
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

// The packer's lines as its Windows build prints them.
const std::string WBANNER = crlf(BANNER);
std::string wjoin(const std::string& name, const std::string& ext, std::uint32_t p = 0, std::uint32_t c = 0) {
    return crlf(join(name, ext, p, c));
}
std::string wdone(const std::string& out) { return crlf(done(out)); }

class Wine : public ::testing::Test {
protected:
    TempDir dir;      // the tool's working directory
    TempDir scripts;  // the batch file, kept out of reach of the patterns
    std::string wine;

    void SetUp() override {
        wine = find_in_path("wine");
        const char* missing = wine.empty() ? "wine is not installed"
                              : WINDOWS_EXE.empty() || ::access(WINDOWS_EXE.c_str(), R_OK) != 0
                                  ? "no Windows build of dudozivo"
                                  : nullptr;
        // CI sets DUDOZIVO_REQUIRE_WINE, so that these tests cannot be skipped there unnoticed.
        if (missing != nullptr && std::getenv("DUDOZIVO_REQUIRE_WINE") != nullptr) FAIL() << missing;
        if (missing != nullptr) GTEST_SKIP() << missing;
        ::setenv("WINEPREFIX", DUDOZIVO_WINE_PREFIX, 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("WINEDLLOVERRIDES", "mscoree=;mshtml=", 1);
        ::unsetenv("DISPLAY");
    }

    void put(const std::string& name, const Bytes& bytes) const { write_file(dir.file(name), bytes); }
    void mkdir(const std::string& name) const { ASSERT_EQ(::mkdir(dir.file(name).c_str(), 0755), 0); }
    std::optional<Bytes> get(const std::string& name) const { return read_file(dir.file(name)); }

    // Runs the tool (or another program of the Windows build) from a
    // console with this text after its name, after the console's commands
    // in `before` (lines ending in CR LF).
    // The batch file leaves a mark once the program has returned, so that a
    // console that Wine failed to start is told apart from the program's
    // own outcome.
    RunResult console(const std::string& arguments, const std::string& exe = WINDOWS_EXE,
                      const std::string& before = "") const {
        const std::string ended = scripts.file("ended.txt");
        write_file(scripts.file("run.bat"), "@echo off\r\n" + before + "\"" + windows_path(exe) + "\" " + arguments +
                                                "\r\nset dz_status=%errorlevel%\r\necho ended>\"" +
                                                windows_path(ended) + "\"\r\nexit /b %dz_status%\r\n");
        RunOptions options;
        options.cwd = dir.path().string();
        options.timeout_seconds = 60;
        return run_wine({"cmd", "/c", windows_path(scripts.file("run.bat"))}, options, ended);
    }

    // Runs a program under Wine. Now and then (a few runs in a hundred
    // under load, and once on a CI machine) Wine ends a program that it
    // never started with status 1 and nothing on either stream. The tools
    // fail without an error line only on an empty base, which a second run
    // gives again; so such a run, or a console that did not reach the end
    // of its batch file, is run again, at most twice, and the attempt is
    // logged.
    RunResult run_wine(const std::vector<std::string>& args, const RunOptions& options,
                       const std::string& ended = "") const {
        for (int attempt = 1;; ++attempt) {
            if (!ended.empty()) std::filesystem::remove(ended);
            RunResult r = run_program(wine, args, options);
            const bool silent_failure = r.status != 0 && r.out.empty() && r.err.empty();
            const bool console_ended = ended.empty() || std::filesystem::exists(ended);
            if ((!silent_failure && console_ended) || attempt == 3) return r;
            std::cerr << "wine did not run the program (attempt " << attempt << ", status " << r.status
                      << (console_ended ? "" : ", the batch file did not end") << "), running it again\n";
        }
    }
};

TEST_F(Wine, PatternMatchesInOrder) {
    mkdir("bin");
    put("bin/base.bin", "BASE");
    const Bytes rom = ines_image(1, 1, 7);
    put("_x.nes", rom);
    put("a.NES", "aaaa");
    put("B.nes", "bb");
    put("c.txt", "not a match");
    const auto r = console("*.nes");
    const std::uint32_t p = reference_crc32(rom.substr(16, 16384));
    const std::uint32_t c = reference_crc32(rom.substr(16 + 16384, 8192));
    EXPECT_EQ(r.out, WBANNER + wjoin("_x", "nes", p, c) + wjoin("a", "NES") + wjoin("B", "nes") + wdone("./tobu.bin"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("tobu.bin"),
              "BASE" + entry_bytes("_x", "nes", rom) + entry_bytes("a", "NES", "aaaa") + entry_bytes("B", "nes", "bb"));
}

TEST_F(Wine, PatternAsOptionValue) {
    put("base.bin", "BASE");
    put("out1.bin", "old 1");
    put("out2.bin", "two!");
    const auto r = console("-b base.bin -o out*.bin");
    EXPECT_EQ(r.out, WBANNER + wjoin("out2", "bin") + wdone("out1.bin"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("out1.bin"), "BASE" + entry_bytes("out2", "bin", "two!"));
}

TEST_F(Wine, DirectoryPartAndMatchedSubDirectory) {
    put("base.bin", "BASE");
    mkdir("roms");
    put("roms/a.nes", "AAAA");
    mkdir("roms/sub.nes");
    put("roms/x.nes", "X");
    const auto r = console(R"(-b base.bin roms\*.nes)");
    EXPECT_EQ(r.out, WBANNER + wjoin("a", "nes") + wjoin("x", "nes") + wdone("./tobu.bin"));
    EXPECT_EQ(r.err, crlf("roms\\sub.nes: Is a directory\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("tobu.bin"), "BASE" + entry_bytes("a", "nes", "AAAA") + entry_bytes("x", "nes", "X"));
}

TEST_F(Wine, ArgumentsThatStayAsWritten) {
    put("base.bin", "BASE");
    put("a.nes", "AAAA");
    put("ab", "no stream of it is named");
    struct Case {
        std::string arguments;
        std::string err;
    };
    // Windows refuses '*' and '?' in a file name as an invalid name, and the
    // C runtime's text for that is EINVAL's.
    const Case cases[] = {
        {"*.xyz", "*.xyz: Invalid argument\n"},
        {R"("*.nes")", "*.nes: Invalid argument\n"},
        {"ab:c*", "ab:c*: Invalid argument\n"},
        {R"("")", "No such file or directory\n"},  // an argument, but no file
    };
    for (const auto& c : cases) {
        const auto r = console("-b base.bin " + c.arguments);
        EXPECT_EQ(r.out, WBANNER + wdone("./tobu.bin")) << c.arguments;
        EXPECT_EQ(r.err, crlf(c.err)) << c.arguments;
        EXPECT_EQ(r.status, 0) << c.arguments;
        EXPECT_EQ(get("tobu.bin"), "BASE") << c.arguments;
    }
}

TEST_F(Wine, TypicalRunEqualsTheLinuxBuild) {
    TempDir linux_dir;
    const Bytes rom = ines_image(2, 1, 99, 3);
    for (const TempDir* d : {&dir, &linux_dir}) {
        ASSERT_EQ(::mkdir(d->file("bin").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(d->file("sub").c_str(), 0755), 0);
        write_file(d->file("bin/base.bin"), Bytes("BASE\xFF\x00z", 7));
        write_file(d->file("a.nes"), rom);
        write_file(d->file("b.txt"), "hello!");
    }
    RunOptions in_linux_dir;
    in_linux_dir.cwd = linux_dir.path().string();
    const auto linux_run = run_program(DUDOZIVO_EXE, {"-c", "-o", "cart.bin", "a.nes", "missing.txt", "sub", "b.txt"},
                                       in_linux_dir);
    ASSERT_EQ(linux_run.status, 0) << linux_run.err;
    const auto r = console("-c -o cart.bin a.nes missing.txt sub b.txt");
    EXPECT_EQ(r.out, crlf(linux_run.out));
    EXPECT_EQ(r.err, crlf(linux_run.err));
    EXPECT_EQ(r.status, linux_run.status);
    const auto image = get("cart.bin");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image, read_file(linux_dir.file("cart.bin")));
    EXPECT_EQ(image->size(), 7 + 44 + rom.size() + 1 + 44 + 8 + 44);
}

// True when the file system under `dir` keeps a file's unwritten
// stretches as holes, so that files of gigabytes cost no disk.
bool holds_holes(const std::string& dir) {
    const std::string probe = dir + "/hole-probe";
    write_file(probe, "");
    struct stat st {};
    const bool sparse = ::truncate(probe.c_str(), 64ll << 20) == 0 && ::stat(probe.c_str(), &st) == 0 &&
                        st.st_blocks * 512ll < (1ll << 20);
    ::unlink(probe.c_str());
    return sparse;
}

TEST_F(Wine, FilesThatAreRefused) {
    if (!holds_holes(dir.path().string())) {
        GTEST_SKIP() << "the temporary directory's file system has no sparse files, and the files of 2 GiB and "
                        "more here would fill it";
    }
    put("in.txt", "data");
    mkdir("sub");
    // Sizes past 4 GiB must not be taken by their low 32 bits: 4 GiB + 5
    // bytes is no input of 5.
    for (const auto& [name, size] : {std::pair{"two.bin", 1ll << 31}, std::pair{"three.bin", 3ll << 30},
                                     std::pair{"four.bin", (4ll << 30) + 5}}) {
        put(name, "");
        ASSERT_EQ(::truncate(dir.file(name).c_str(), size), 0);
    }
    struct Case {
        std::string arguments;
        std::string err;
        bool packed;  // the run went on and packed in.txt behind the base
    };
    const Case cases[] = {
        // Device names are never opened, whatever the directory or extension.
        {"-b in.txt NUL CON COM1 nul.txt sub\\aux in.txt",
         "NUL: Invalid argument\nCON: Invalid argument\nCOM1: Invalid argument\nnul.txt: Invalid argument\n"
         "sub\\aux: Invalid argument\n",
         true},
        {"-b NUL in.txt", "NUL: Invalid argument\n", false},
        // So is an output of such a name: the image would go to a port, the
        // console or nowhere.
        {"-b in.txt -o sub\\nul.bin in.txt", "sub\\nul.bin: Invalid argument\n", false},
        {"-b in.txt -o COM1 in.txt", "COM1: Invalid argument\n", false},
        {"-b in.txt -o con in.txt", "con: Invalid argument\n", false},
        {"-b in.txt -o NUL.txt in.txt", "NUL.txt: Invalid argument\n", false},
        {"-b sub in.txt", "sub: Is a directory\n", false},
        {"-b in.txt -o sub in.txt", "sub: Is a directory\n", false},
        {"-b in.txt two.bin three.bin four.bin in.txt",
         "two.bin: File too large\nthree.bin: File too large\nfour.bin: File too large\n", true},
        {"-b three.bin in.txt", "three.bin: File too large\n", false},
        {"-b four.bin in.txt", "four.bin: File too large\n", false},
    };
    for (const auto& c : cases) {
        const auto r = console(c.arguments);
        EXPECT_EQ(r.err, crlf(c.err)) << c.arguments;
        EXPECT_EQ(r.out, c.packed ? WBANNER + wjoin("in", "txt") + wdone("./tobu.bin") : WBANNER) << c.arguments;
        EXPECT_EQ(r.status, c.packed ? 0 : 1) << c.arguments;
        if (c.packed) {
            EXPECT_EQ(get("tobu.bin"), "data" + entry_bytes("in", "txt", "data")) << c.arguments;
        }
    }
    // The bare name NUL is the platform's way to throw an output away.
    for (const std::string nul : {"NUL", "nul"}) {
        const auto r = console("-b in.txt -o " + nul + " in.txt -c");
        EXPECT_EQ(r.err, "") << nul;
        EXPECT_EQ(r.out, WBANNER + wjoin("in", "txt") + wdone(nul)) << nul;
        EXPECT_EQ(r.status, 0) << nul;
    }
}

TEST_F(Wine, BaseAndOutputThatAreOneFile) {
    mkdir("d");
    put("d/base.bin", "PRECIOUS");
    put("in.txt", "data");
    ASSERT_EQ(::link(dir.file("d/base.bin").c_str(), dir.file("hard.bin").c_str()), 0);
    for (const std::string out : {R"(D\BASE.BIN)", R"(.\d\..\d\base.bin)", "hard.bin"}) {
        const auto r = console(R"(-b d\base.bin -o )" + out + " in.txt -c");
        EXPECT_EQ(r.err, crlf(out + ": Invalid argument\n")) << out;
        EXPECT_EQ(r.out, WBANNER) << out;
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(get("d/base.bin"), "PRECIOUS") << out;
    }
}

// An input that is the output file under another spelling, a hard link, or
// a match of the tool's own pattern expansion: the run ends before the
// output is emptied. Beside them, runs whose inputs and outputs are all
// different files, which must never be taken for one.
TEST_F(Wine, InputThatIsTheOutputFile) {
    put("base.bin", "BASE");
    put("a.bin", "aaaa");
    put("game.nes", "GAME");
    put("cart.bin", "OLD IMAGE");
    ASSERT_EQ(::link(dir.file("game.nes").c_str(), dir.file("hard.nes").c_str()), 0);
    struct Case {
        std::string arguments;
        std::string err;
    };
    const Case cases[] = {
        {"-b base.bin -o game.nes game.nes", "game.nes"},
        {R"(-b base.bin -o GAME.NES a.bin .\game.nes)", R"(.\game.nes)"},
        {"-b base.bin -o game.nes hard.nes", "hard.nes"},
        {"-b base.bin -o cart.bin *.bin", "cart.bin"},
    };
    for (const auto& c : cases) {
        const auto r = console(c.arguments);
        EXPECT_EQ(r.err, crlf(c.err + ": the input is the output file\n")) << c.arguments;
        EXPECT_EQ(r.out, WBANNER) << c.arguments;
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_EQ(get("game.nes"), "GAME") << c.arguments;
        EXPECT_EQ(get("cart.bin"), "OLD IMAGE") << c.arguments;
    }
    // Other files, the output made afresh or replaced, standard output a
    // file of its own: packed as always, every time.
    for (int i = 0; i < 3; ++i) {
        const auto fresh = console("-b base.bin -o new" + std::to_string(i) + ".bin a.bin game.nes hard.nes");
        EXPECT_EQ(fresh.err, "") << i;
        EXPECT_EQ(fresh.out, WBANNER + wjoin("a", "bin") + wjoin("game", "nes") + wjoin("hard", "nes") +
                                 wdone("new" + std::to_string(i) + ".bin"))
            << i;
        EXPECT_EQ(fresh.status, 0) << i;
        const auto again = console("-b base.bin -o cart.bin a.bin > log.txt");
        EXPECT_EQ(again.err, "") << i;
        EXPECT_EQ(again.status, 0) << i;
        EXPECT_EQ(get("cart.bin"), "BASE" + entry_bytes("a", "bin", "aaaa")) << i;
        EXPECT_EQ(get("log.txt"), WBANNER + wjoin("a", "bin") + wdone("cart.bin")) << i;
        put("cart.bin", "OLD IMAGE");
    }
}

// Standard output sent to the very file that -o names.
TEST_F(Wine, OutputThatIsStandardOutput) {
    put("base.bin", "BASE");
    put("in.txt", "data");
    const auto r = console("-b base.bin -o out.bin in.txt > out.bin");
    EXPECT_EQ(r.err, crlf("out.bin: the output file is standard output\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(get("out.bin"), WBANNER);  // the console lines, and no image in them
}

// Names given as wide characters that the ANSI code page lacks: refused,
// never expanded as a pattern, never taken for a look-alike.
TEST_F(Wine, NamesThatTheAnsiCodePageCannotRepresent) {
    put("base.bin", "BASE");
    put("ab.nes", "ab");
    put("a.nes", "a");
    write_file(dir.file("\xE6\x97\xA5\xE6\x9C\xAC.txt"), "nihon");  // 日本.txt
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string lacks = ": the name holds a character that the ANSI code page cannot represent\n";
    const Case cases[] = {
        {{"\xE6\x97\xA5\xE6\x9C\xAC.nes"}, "??.nes" + lacks},  // 日本.nes, no pattern for ab.nes
        {{"\xC4\x81.nes"}, "?.nes" + lacks},                   // ā.nes, no a.nes
        {{"-o", "\xC4\x81.bin", "a.nes"}, "?.bin" + lacks},
        {{"*.txt", "a.nes"}, "??.txt" + lacks},                // a match of the tool's own expansion
    };
    RunOptions options;
    options.cwd = dir.path().string();
    options.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    for (const auto& c : cases) {
        std::vector<std::string> args = {windows_path(WINDOWS_EXE), "-b", "base.bin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_wine(args, options);
        EXPECT_EQ(r.err, crlf(c.err)) << c.err;
        EXPECT_EQ(r.out, WBANNER) << c.err;
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_FALSE(get("tobu.bin").has_value()) << c.err;
    }
    // A name the code page holds is taken as before.
    const auto r = run_wine({windows_path(WINDOWS_EXE), "-b", "base.bin", "a*.nes"}, options);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, WBANNER + wjoin("a", "nes") + wjoin("ab", "nes") + wdone("./tobu.bin"));
    EXPECT_EQ(r.status, 0);
}

// Paths longer than the 260 characters of the plain form.
TEST_F(Wine, PathsLongerThanMaxPath) {
    std::string deep;
    for (int i = 0; i < 6; ++i) {
        deep += (i ? "\\" : "") + std::string(60, static_cast<char>('a' + i));
        std::string unix_deep = deep;
        for (char& ch : unix_deep) {
            if (ch == '\\') ch = '/';
        }
        mkdir(unix_deep);
    }
    const std::string unix_deep = [&] {
        std::string u = deep;
        for (char& ch : u) {
            if (ch == '\\') ch = '/';
        }
        return u;
    }();
    put(unix_deep + "/base.bin", "BASE");
    put(unix_deep + "/in.txt", "data");
    const std::string base = windows_path(dir.file(unix_deep + "/base.bin"));
    const std::string out = deep + "\\out.bin";
    ASSERT_GT(base.size(), 300u);
    const auto r = console("-b " + base + " -o " + out + " " + deep + "\\in.txt " + deep + "\\*.txt");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, WBANNER + wjoin("in", "txt") + wjoin("in", "txt") + wdone(out));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get(unix_deep + "/out.bin"), "BASE" + entry_bytes("in", "txt", "data") + entry_bytes("in", "txt", "data"));
}

TEST_F(Wine, StandardOutputThatCannotBeWritten) {
    put("base.bin", "BASE");
    put("in.txt", "data");
    RunOptions options;
    options.cwd = dir.path().string();
    options.stdout_mode = Stdout::dev_full;
    const auto r = run_wine({windows_path(WINDOWS_EXE), "-b", "base.bin", "in.txt"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, crlf("stdout: No space left on device\n"));
    EXPECT_EQ(get("tobu.bin"), "BASE" + entry_bytes("in", "txt", "data"));

    // A pipe whose reader is gone: Windows has no SIGPIPE, the write fails,
    // and the run ends as on Linux.
    options.stdout_mode = Stdout::broken_pipe;
    const auto piped = run_wine({windows_path(WINDOWS_EXE), "-b", "base.bin", "-o", "p.bin", "in.txt"}, options);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, crlf("stdout: Broken pipe\n"));
    EXPECT_EQ(get("p.bin"), "BASE" + entry_bytes("in", "txt", "data"));
}

// The lister of the Windows build, on images made by the Windows packer
// or put together here.
class WineList : public Wine {
protected:
    void SetUp() override {
        Wine::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (::access(WINDOWS_LIST_EXE.c_str(), R_OK) != 0) {
            if (std::getenv("DUDOZIVO_REQUIRE_WINE") != nullptr) FAIL() << "no Windows build of dudozivo-list";
            GTEST_SKIP() << "no Windows build of dudozivo-list";
        }
    }

    RunResult list(const std::string& arguments) const { return console(arguments, WINDOWS_LIST_EXE); }

    // The Linux lister on a file of the working directory.
    RunResult linux_list(const std::vector<std::string>& args) const {
        RunOptions in_dir;
        in_dir.cwd = dir.path().string();
        return run_program(DUDOZIVO_LIST_EXE, args, in_dir);
    }

    // The names in a directory below the working directory.
    std::set<std::string> names_in(const std::string& sub) const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.file(sub))) names.insert(e.path().filename());
        return names;
    }
};

TEST_F(WineList, ListsAndExtractsWhatTheWindowsPackerPacked) {
    mkdir("bin");
    put("bin/base.bin", Bytes("BASE\xFF\x00z", 7));
    const Bytes rom = ines_image(2, 1, 41, 5);
    const Bytes text = "line one\r\nline two\n\x1A and after the old end of file";
    put("game.nes", rom);
    put("notes.txt", text);
    put("README", "no extension");
    const auto packed = console("-c -o cart.bin game.nes notes.txt README");
    ASSERT_EQ(packed.status, 0) << packed.err;

    // Found start, given start, and extraction: as the Linux build prints them.
    struct Case {
        std::string arguments;
        std::vector<std::string> linux_args;
    };
    const Case cases[] = {
        {"cart.bin", {"cart.bin"}},
        {"--offset 7 cart.bin", {"--offset", "7", "cart.bin"}},
        {R"(cart.bin -b bin\base.bin -x out)", {"cart.bin", "-b", "bin/base.bin"}},
    };
    for (const auto& c : cases) {
        const auto linux_run = linux_list(c.linux_args);
        ASSERT_EQ(linux_run.status, 0) << linux_run.err;
        const auto r = list(c.arguments);
        EXPECT_EQ(r.out, crlf(linux_run.out)) << c.arguments;
        // The notes on the base of 7 bytes and the ROM's 5 bytes after its CHR area.
        EXPECT_EQ(r.err, crlf(linux_run.err)) << c.arguments;
        EXPECT_NE(r.err, "") << c.arguments;
        EXPECT_EQ(r.status, 0) << c.arguments;
    }
    EXPECT_EQ(names_in("out"), (std::set<std::string>{"game.nes", "notes.txt", "README"}));
    EXPECT_EQ(get("out/game.nes"), rom);
    EXPECT_EQ(get("out/notes.txt"), text);
    EXPECT_EQ(get("out/README"), "no extension");
}

TEST_F(WineList, NamesThatWouldNotLandAsFilesInTheDirectory) {
    // Base "BASE", then entries of one byte each: 48 bytes apart.
    put("cart.bin", "BASE" + entry_bytes("CON", "txt", "1") + entry_bytes("nul", "", "2") +
                        entry_bytes("ok", "bin", "3") + entry_bytes("a:b", "", "4") + entry_bytes("x.", "", "5") +
                        entry_bytes("..\\x", "", "6") + entry_bytes("e", "", "7"));
    mkdir("out");
    const auto linux_run = linux_list({"cart.bin"});
    ASSERT_EQ(linux_run.status, 0) << linux_run.err;
    const auto r = list(R"(-x out\ cart.bin)");
    EXPECT_EQ(r.out, crlf(linux_run.out));
    EXPECT_EQ(r.err, crlf("cart.bin: offset 4: file name \"CON.txt\" is a reserved device name, not extracted\n"
                          "cart.bin: offset 52: file name \"nul\" is a reserved device name, not extracted\n"
                          "cart.bin: offset 148: file name \"a:b\" holds a colon (a drive or a data stream), "
                          "not extracted\n"
                          "cart.bin: offset 196: file name \"x.\" ends in a dot or a space, not extracted\n"
                          "cart.bin: offset 244: name \"..\\\\x\" holds a path separator, not extracted\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(names_in("out"), (std::set<std::string>{"ok.bin", "e"}));
    EXPECT_EQ(get("out/ok.bin"), "3");
    EXPECT_EQ(get("out/e"), "7");
    EXPECT_EQ(names_in("."), (std::set<std::string>{"cart.bin", "out"}));
}

TEST_F(WineList, ExistingFilesAreReplacedOnlyWithForce) {
    put("cart.bin", "BASE" + entry_bytes("a", "bin", "new a") + entry_bytes("b", "", "new b"));
    mkdir("out");
    mkdir("out/b");
    put("out/a.bin", "old a");
    const auto kept = list(R"(cart.bin -x out)");
    EXPECT_EQ(kept.err, crlf("out\\a.bin: File exists\nout\\b: File exists\n"));
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(get("out/a.bin"), "old a");

    const auto forced = list(R"(-f cart.bin -x out)");
    EXPECT_EQ(forced.err, crlf("out\\b: Is a directory\n"));
    EXPECT_EQ(forced.status, 1);
    EXPECT_EQ(get("out/a.bin"), "new a");
    EXPECT_EQ(names_in("out"), (std::set<std::string>{"a.bin", "b"}));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("out/b")));
}

TEST_F(WineList, StandardOutputThatCannotBeWritten) {
    put("cart.bin", "BASE" + entry_bytes("a", "bin", "data"));
    RunOptions options;
    options.cwd = dir.path().string();
    options.stdout_mode = Stdout::dev_full;
    const auto r = run_wine({windows_path(WINDOWS_LIST_EXE), "-x", "out", "cart.bin"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, crlf("stdout: No space left on device\n"));
    EXPECT_EQ(get("out/a.bin"), "data");

    // A pipe whose reader is gone, in the text and the JSON form alike.
    options.stdout_mode = Stdout::broken_pipe;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"cart.bin"}, {"--json", "cart.bin"}}) {
        std::vector<std::string> full = {windows_path(WINDOWS_LIST_EXE)};
        full.insert(full.end(), args.begin(), args.end());
        const auto piped = run_wine(full, options);
        EXPECT_EQ(piped.status, 1) << args.front();
        EXPECT_EQ(piped.err, crlf("stdout: Broken pipe\n")) << args.front();
    }
}

// -f replaces a link in the directory, never what it leads to.
TEST_F(WineList, ForceReplacesLinksNotTheirTargets) {
    put("cart.bin", "BASE" + entry_bytes("a", "txt", "new a") + entry_bytes("b", "txt", "new b"));
    put("elsewhere.txt", "KEEP");
    put("other.txt", "KEEP TOO");
    mkdir("out");
    ASSERT_EQ(::symlink(dir.file("elsewhere.txt").c_str(), dir.file("out/a.txt").c_str()), 0);
    ASSERT_EQ(::link(dir.file("other.txt").c_str(), dir.file("out/b.txt").c_str()), 0);
    const auto r = list("-f -x out cart.bin");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("elsewhere.txt"), "KEEP");
    EXPECT_EQ(get("other.txt"), "KEEP TOO");
    EXPECT_EQ(get("out/a.txt"), "new a");
    EXPECT_EQ(get("out/b.txt"), "new b");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("out/a.txt")));
    EXPECT_EQ(names_in("out"), (std::set<std::string>{"a.txt", "b.txt"}));
}

// The lister's paths given as wide characters that the ANSI code page
// lacks: refused, never taken for a look-alike (cart.bin for ĉart.bin).
TEST_F(WineList, NamesThatTheAnsiCodePageCannotRepresent) {
    put("cart.bin", "BASE" + entry_bytes("a", "bin", "data"));
    RunOptions options;
    options.cwd = dir.path().string();
    options.env = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    const std::string lacks = ": the name holds a character that the ANSI code page cannot represent\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"\xC4\x89" "art.bin"}, {"-x", "\xC5\x8Dut", "cart.bin"}}) {  // ĉart.bin, ōut
        std::vector<std::string> full = {windows_path(WINDOWS_LIST_EXE)};
        full.insert(full.end(), args.begin(), args.end());
        const auto r = run_wine(full, options);
        EXPECT_EQ(r.err, crlf((args.size() == 1 ? "?art.bin" : "?ut") + lacks)) << args.size();
        EXPECT_EQ(r.out, "") << args.size();
        EXPECT_EQ(r.status, 1) << args.size();
    }
    EXPECT_EQ(names_in("."), std::set<std::string>{"cart.bin"});
}

// Extraction into a directory whose path is longer than 260 characters.
TEST_F(WineList, ExtractsIntoADirectoryBeyondMaxPath) {
    put("cart.bin", "BASE" + entry_bytes("a", "bin", "data"));
    const std::string deep = std::string(150, 'x') + "\\" + std::string(150, 'y');
    mkdir(std::string(150, 'x'));
    const auto r = list("-x " + deep + " cart.bin");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get(std::string(150, 'x') + "/" + std::string(150, 'y') + "/a.bin"), "data");
}

TEST_F(WineList, ExtractionDirectoryThatIsNoDirectory) {
    put("cart.bin", "BASE" + entry_bytes("a", "bin", "data"));
    // The entries are still listed; the run fails.
    const std::string listing = crlf("<START> 4 found\n"
                                     "<ENTRY>          4          4 a                               bin  "
                                     "P:00000000 C:00000000\n"
                                     "<TOTAL> 1 entry, no end record, 0 bytes follow\n");
    for (const std::string target : {"cart.bin", "NUL", "com1.txt"}) {
        const auto r = list("-x " + target + " cart.bin");
        EXPECT_EQ(r.err, crlf(target + ": Not a directory\n")) << target;
        EXPECT_EQ(r.out, listing) << target;
        EXPECT_EQ(r.status, 1) << target;
    }
    EXPECT_EQ(names_in("."), std::set<std::string>{"cart.bin"});
}

// 12,000 entries of one name: the document's problems pass what the lister
// keeps in memory and go to a scratch file in the user's temporary folder;
// the document and the notes are the Linux build's.
TEST_F(WineList, DocumentOfManyProblemsIsTheLinuxOne) {
    Bytes image = "BASE";
    for (int i = 0; i < 12000; ++i) image += entry_bytes("a", "bin", "d");
    put("cart.bin", image);
    const auto linux_run = linux_list({"--json", "--check", "cart.bin"});
    ASSERT_EQ(linux_run.status, 1);
    ASSERT_GT(linux_run.out.size(), std::size_t{1} << 20);
    // TMP and TEMP name an empty folder of the test's, which the run
    // must leave as empty as it found it.
    TempDir temporary;
    const std::string folder = windows_path(temporary.path().string());
    const auto r = console("--json --check cart.bin", WINDOWS_LIST_EXE,
                           "set TMP=" + folder + "\r\nset TEMP=" + folder + "\r\n");
    EXPECT_TRUE(same_bytes(r.out, crlf(linux_run.out))) << "the document";
    EXPECT_TRUE(same_bytes(r.err, crlf(linux_run.err))) << "the error stream";
    EXPECT_EQ(r.status, 1);
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(temporary.path())) left.insert(e.path().filename());
    EXPECT_EQ(left, std::set<std::string>{}) << "scratch files left in TMP";
}

// "C:" names drive C's current folder, which the console keeps for each
// drive: the entries go there, not to the drive's root.
TEST_F(WineList, DriveRelativeDirectoryIsTheDrivesCurrentFolder) {
    put("cart.bin", "BASE" + entry_bytes("drive-relative", "txt", "into the current folder"));
    const std::string drive_c = std::string(DUDOZIVO_WINE_PREFIX) + "/drive_c";
    std::string folder = drive_c + "/dzv-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr) << drive_c;
    struct Remove {
        std::string path;
        ~Remove() { std::filesystem::remove_all(path); }
    } remove{folder};
    const std::string name = std::filesystem::path(folder).filename();
    const std::string at_root = drive_c + "/drive-relative.txt";

    const auto linux_run = linux_list({"cart.bin"});
    ASSERT_EQ(linux_run.status, 0) << linux_run.err;
    const auto run = console("-x C: cart.bin", WINDOWS_LIST_EXE,
                             "cd /d C:\\" + name + "\r\ncd /d " + windows_path(dir.path().string()) + "\r\n");
    const bool landed_at_root = ::access(at_root.c_str(), F_OK) == 0;
    if (landed_at_root) ::unlink(at_root.c_str());
    EXPECT_EQ(run.out, crlf(linux_run.out));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(landed_at_root) << "extracted into the root of drive C";
    EXPECT_EQ(read_file(folder + "/drive-relative.txt"), "into the current folder");
    EXPECT_EQ(names_in("."), std::set<std::string>{"cart.bin"});
}

// The rules of the Windows build that only Windows' own headers can check
// (the errno value, and with it the text, for each of its error codes) are
// a program of that build, run here.
TEST_F(Wine, ErrorCodesGiveTheirTexts) {
    const std::string rules = std::filesystem::path(WINDOWS_EXE).parent_path() / "windows_rules_test.exe";
    if (::access(rules.c_str(), R_OK) != 0) {
        if (std::getenv("DUDOZIVO_REQUIRE_WINE") != nullptr) FAIL() << "no " << rules;
        GTEST_SKIP() << "no " << rules << " (a Windows build without its tests)";
    }
    const auto r = console("", rules);
    EXPECT_EQ(r.out.substr(0, 5), "0 of ") << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
