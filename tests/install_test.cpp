// Tests of what users get: the install tree of `cmake --install`, the
// manual pages, and the packages that CPack makes from the same rules. The
// installed programs are run from there on a small image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "install_test_config.hpp"
#include "test_support.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The full path of a program found on PATH, or "" when there is none.
std::string on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::string mode_string(fs::file_status st) {
    const auto p = st.permissions();
    std::string s = fs::is_directory(st) ? "d" : "-";
    const fs::perms bits[] = {fs::perms::owner_read, fs::perms::owner_write, fs::perms::owner_exec,
                              fs::perms::group_read, fs::perms::group_write, fs::perms::group_exec,
                              fs::perms::others_read, fs::perms::others_write, fs::perms::others_exec};
    for (int i = 0; i < 9; ++i) s += (p & bits[i]) != fs::perms::none ? "rwx"[i % 3] : '-';
    return s;
}

// Every entry below root as "mode path", e.g. "-rwxr-xr-x bin/dudozivo".
std::set<std::string> tree_of(const fs::path& root) {
    std::set<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        entries.insert(mode_string(e.symlink_status()) + " " + fs::relative(e.path(), root).string());
    }
    return entries;
}

// The same from the listing of `tar tvf` or `dpkg-deb -c`, with `prefix`
// taken off every path; the entry of the prefix itself is left out.
std::set<std::string> tree_of_listing(const std::string& listing, const std::string& prefix,
                                      std::string* owners = nullptr) {
    std::set<std::string> entries;
    std::stringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::stringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        if (path.rfind(prefix, 0) != 0) {
            ADD_FAILURE() << "entry outside " << prefix << ": " << line;
            continue;
        }
        path.erase(0, prefix.size());
        if (!path.empty() && path.back() == '/') path.pop_back();
        if (path.empty()) continue;
        entries.insert(mode + " " + path);
        if (owners != nullptr) *owners += owner + " ";
    }
    return entries;
}

// The pages of docs/ and their pictures, installed in a folder docs beside
// the README: every file of docs/ but the manual pages' sources.
std::vector<std::string> doc_pages() {
    std::vector<std::string> pages;
    for (const auto& e : fs::directory_iterator(SOURCE_DIR "/docs")) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".md") || name.ends_with(".png")) pages.push_back(name);
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}
const std::vector<std::string> DOC_PAGES = doc_pages();

// The loader writers' kit below the prefix: the reader and the start search
// with its damage rules, the pkg-config file
// and the CMake package.
const std::set<std::string> KIT_TREE = {
    "drwxr-xr-x include", "drwxr-xr-x include/dudozivo", "-rw-r--r-- include/dudozivo/reader.h",
    "-rw-r--r-- include/dudozivo/search.h",
    "drwxr-xr-x share", "drwxr-xr-x share/pkgconfig", "-rw-r--r-- share/pkgconfig/dudozivo.pc",
    "drwxr-xr-x share/cmake", "drwxr-xr-x share/cmake/dudozivo",
    "-rw-r--r-- share/cmake/dudozivo/dudozivoAddImage.cmake",
    "-rw-r--r-- share/cmake/dudozivo/dudozivoPackImage.cmake",
    "drwxr-xr-x share/dudozivo", "-rw-r--r-- share/dudozivo/dudozivo.mk",
    "-rw-r--r-- share/cmake/dudozivo/dudozivoConfig.cmake",
    "-rw-r--r-- share/cmake/dudozivo/dudozivoConfigVersion.cmake",
    "-rw-r--r-- share/cmake/dudozivo/dudozivoTargets.cmake"};

// What the install rules of the tools put below the prefix on this
// platform: the programs, their pages, the README, the pages of docs/ and
// the copyright file, nothing else; with_kit adds the kit, as a default
// install and the tarball have it.
std::set<std::string> expected_tree(const std::vector<std::string>& extra_docs = {},
                                    bool lintian_override = false, bool with_kit = true) {
    std::set<std::string> t = {"drwxr-xr-x bin",   "drwxr-xr-x share",         "drwxr-xr-x share/man",
                               "drwxr-xr-x share/man/man1", "drwxr-xr-x share/doc", "drwxr-xr-x share/doc/dudozivo",
                               "-rw-r--r-- share/doc/dudozivo/README.md",
                               "-rw-r--r-- share/doc/dudozivo/copyright", "drwxr-xr-x share/doc/dudozivo/docs"};
    for (const auto& page : DOC_PAGES) t.insert("-rw-r--r-- share/doc/dudozivo/docs/" + page);
    if (with_kit) t.insert(KIT_TREE.begin(), KIT_TREE.end());
    for (const auto& p : PROGRAMS) {
        t.insert("-rwxr-xr-x bin/" + std::string(p.name));
        t.insert("-rw-r--r-- share/man/man1/" + std::string(p.name) + ".1.gz");
    }
    for (const auto& d : extra_docs) t.insert("-rw-r--r-- share/doc/dudozivo/" + d);
    if (lintian_override) {
        t.insert("drwxr-xr-x share/lintian");
        t.insert("drwxr-xr-x share/lintian/overrides");
        t.insert("-rw-r--r-- share/lintian/overrides/dudozivo");
    }
    return t;
}

bool is_built(const std::string& program) {
    for (const auto& p : PROGRAMS) {
        if (program == p.name) return true;
    }
    return false;
}

// Runs a program given by its path, or by a name looked up on PATH.
RunResult run_tool(const std::string& tool, const std::vector<std::string>& args, const TempDir& dir) {
    RunOptions in_dir;
    in_dir.cwd = dir.path().string();
    if (tool.find('/') != std::string::npos) return run_program(tool, args, in_dir);
    std::vector<std::string> env_args = {tool};
    env_args.insert(env_args.end(), args.begin(), args.end());
    return run_program("/usr/bin/env", env_args, in_dir);
}

const Bytes ROM = ines_image(1, 1, 7);
const std::string ROM_SUMS =
    checksum_column(reference_crc32(ROM.substr(16, 16384)), reference_crc32(ROM.substr(16 + 16384, 8192)));

// Packs a small image into dir/cart.bin with the given packer and checks
// console, status and image bytes exactly.
void expect_packer_works(const std::string& packer, const TempDir& dir) {
    write_file(dir.file("base.bin"), "BASE!");
    write_file(dir.file("game.nes"), ROM);
    write_file(dir.file("notes.txt"), "hello");
    const auto r = run_tool(packer, {"-c", "-b", "base.bin", "-o", "cart.bin", "game.nes", "notes.txt"}, dir);
    EXPECT_EQ(r.out, "\ndudozivo Ver.0.3\n"
                     "<JOIN> game                            nes  " + ROM_SUMS + "\n"
                     "<JOIN> notes                           txt  P:00000000 C:00000000\n"
                     "<DONE> cart.bin\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("cart.bin")),
              "BASE!" + entry_bytes("game", "nes", ROM) + entry_bytes("notes", "txt", "hello") + end_record());
}

// Lists and extracts the image of expect_packer_works with the given lister.
void expect_lister_works(const std::string& lister, const TempDir& dir) {
    const auto r = run_tool(lister, {"-b", "base.bin", "-x", "out", "cart.bin"}, dir);
    EXPECT_EQ(r.out, "<START> 5 given\n"
                     "<ENTRY>          5      24592 game                            nes  " + ROM_SUMS + "\n"
                     "<ENTRY>      24641          5 notes                           txt  P:00000000 C:00000000\n"
                     "<TOTAL> 2 entries, end record present, 0 bytes follow\n");
    // The base of 5 bytes leaves the entries' data off a multiple of 4.
    EXPECT_EQ(r.err, "cart.bin: offset 5: note: data at offset 49, not a multiple of 4 from the start of the file, nor "
                     "is any entry's after it\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("out/game.nes")), ROM);
    EXPECT_EQ(read_file(dir.file("out/notes.txt")), "hello");
}

RunResult run_checked(const std::string& exe, const std::vector<std::string>& args, unsigned timeout = 120) {
    RunOptions o;
    o.timeout_seconds = timeout;
    auto r = run_program(exe, args, o);
    EXPECT_FALSE(r.timed_out) << exe;
    return r;
}

// Installs this build below prefix, as `cmake --install build --prefix DIR`
// does, but component by component, the two that a default install is made
// of (see Install.InstallsTheDefaultComponentsOnly): cmake then writes the
// lists of the files to install_manifest_COMPONENT.txt, as CPack does, and
// leaves the build's install_manifest.txt, the record of a user's own
// install that the README's uninstall line reads, as it was.
RunResult install_into(const fs::path& prefix) {
    for (const char* component : {"runtime", "development"}) {
        auto r = run_checked(CMAKE_COMMAND,
                             {"--install", BUILD_DIR, "--component", component, "--prefix", prefix.string()});
        if (r.status != 0) return r;
    }
    return {0, false, "", ""};
}

// The build's install_manifest.txt, or nullopt when there is none.
struct ManifestState {
    std::optional<Bytes> bytes;
    fs::file_time_type mtime{};
    bool operator==(const ManifestState&) const = default;
};
ManifestState manifest_state() {
    const std::string path = BUILD_DIR "/install_manifest.txt";
    ManifestState s;
    s.bytes = read_file(path);
    std::error_code ec;
    if (s.bytes) s.mtime = fs::last_write_time(path, ec);
    return s;
}

// Makes the packages of a generator with CPack from this build into dir and
// returns the path of the one whose file name begins with `name_` (the
// Debian generator makes dudozivo_... and dudozivo-dev_...), or with
// "dudozivo-" for the tarball.
std::string make_package(const std::string& generator, const TempDir& dir, const std::string& name = "dudozivo") {
    const auto r = run_checked(CPACK_COMMAND, {"--config", BUILD_DIR "/CPackConfig.cmake", "-G", generator,
                                               "-B", dir.path().string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string file = e.path().filename().string();
        if (!e.is_regular_file()) continue;
        if (file.ends_with(".deb") && file.starts_with(name + "_")) return e.path().string();
        if (file.ends_with(".tar.gz") && file.starts_with(name + "-")) return e.path().string();
    }
    ADD_FAILURE() << "cpack -G " << generator << " made no package:\n" << r.out << r.err;
    return "";
}

TEST(Install, PutsProgramsPagesAndDocumentsBelowThePrefix) {
    TempDir prefix;
    const auto r = install_into(prefix.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    EXPECT_EQ(tree_of(prefix.path()), expected_tree());
    EXPECT_EQ(read_file(prefix.file("share/doc/dudozivo/README.md")), read_file(SOURCE_DIR "/README.md"));
    for (const auto& page : DOC_PAGES) {
        EXPECT_EQ(read_file(prefix.file("share/doc/dudozivo/docs/" + page)), read_file(SOURCE_DIR "/docs/" + page))
            << page;
    }
    EXPECT_EQ(read_file(prefix.file("include/dudozivo/reader.h")), read_file(SOURCE_DIR "/src/image/reader.h"));
    EXPECT_EQ(read_file(prefix.file("include/dudozivo/search.h")), read_file(SOURCE_DIR "/src/image/search.h"));
    // The pkg-config file finds its prefix from its own place, so that the
    // tree may be moved (Package.TarballBuildsTheLoaderWhereverItIsUnpacked).
    EXPECT_TRUE(read_file(prefix.file("share/pkgconfig/dudozivo.pc")).value_or("").starts_with(
        "prefix=${pcfiledir}/../..\n"));
    for (const auto& p : PROGRAMS) {
        // The installed page is the configured one, compressed.
        const auto z = run_checked("/bin/gzip", {"-dc", prefix.file("share/man/man1/" + std::string(p.name) + ".1.gz")});
        EXPECT_EQ(z.status, 0) << p.name;
        EXPECT_EQ(z.out, read_file(p.page).value_or("(missing)")) << p.name;
    }
    TempDir work;
    expect_packer_works(prefix.file("bin/dudozivo"), work);
    if (is_built("dudozivo-list")) expect_lister_works(prefix.file("bin/dudozivo-list"), work);
}

// The example loader of examples/loader, built against the kit installed
// below prefix, run on the image that expect_packer_works made in work: its
// walk and its lookup, and the bytes of the entry it found.
void expect_loader_runs(const std::string& loader, const TempDir& work, const std::vector<std::string>& start_args) {
    RunOptions in_work;
    in_work.cwd = work.path().string();
    std::vector<std::string> args = start_args;
    args.insert(args.end(), {"cart.bin", "game", "nes", "loaded.nes"});
    const auto r = run_program(loader, args, in_work);
    EXPECT_EQ(r.out, "entries begin at 5\n"
                     "entry 5: game.nes, 24592 bytes\n"
                     "entry 24641: notes.txt, 5 bytes\n"
                     "2 entries, chain ends at 24693: end record\n"
                     "found game.nes: 24592 bytes at 49\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(work.file("loaded.nes")), ROM);
    // Names and extensions are compared as bytes, case and all.
    args = start_args;
    args.insert(args.end(), {"cart.bin", "notes", "TXT"});
    const auto missing = run_program(loader, args, in_work);
    EXPECT_EQ(missing.out.substr(missing.out.rfind("2 entries")),
              "2 entries, chain ends at 24693: end record\nno entry notes.TXT\n");
    EXPECT_EQ(missing.status, 1);
}

// A copy of examples/loader, as a loader writer starts from it.
fs::path copy_of_example(const TempDir& dir) {
    const fs::path src = dir.path() / "loader";
    fs::copy(SOURCE_DIR "/examples/loader", src, fs::copy_options::recursive);
    return src;
}

// The files and folders right inside dir.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Builds the copy of examples/loader in work with its Makefile, against the
// kit whose pkg-config file lies in pkgconfig_dir, and returns the loader's
// path. The build leaves nothing beside the sources but its folder build/,
// which git ignores (.gitignore: build*/).
std::string make_loader(const std::string& pkgconfig_dir, const TempDir& work) {
    const fs::path src = copy_of_example(work);
    const std::set<std::string> sources = names_in(src);
    RunOptions o;
    o.env = {"PKG_CONFIG_PATH=" + pkgconfig_dir};
    o.timeout_seconds = 120;
    const auto make = run_program(on_path("make"), {"-C", src.string(), "CC=" C_COMPILER, "CFLAGS=-O2 -Werror"}, o);
    EXPECT_EQ(make.status, 0) << make.out << make.err;
    EXPECT_EQ(make.err, "");
    std::set<std::string> left = names_in(src);
    EXPECT_TRUE(left.erase("build"));
    EXPECT_EQ(left, sources) << "make left files beside the sources";
    return (src / "build" / "loader").string();
}

// The kit as loader writers use it: the example loader built against the
// installed kit through its pkg-config file (with its Makefile), and
// through its CMake package, each run on an image the installed packer made.
TEST(Kit, ExampleLoaderBuildsThroughPkgConfig) {
    for (const char* tool : {"make", "pkg-config"}) {
        if (on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    if (std::string(C_COMPILER).empty()) GTEST_SKIP() << "no C compiler";
    TempDir prefix, work;
    ASSERT_EQ(install_into(prefix.path()).status, 0);
    expect_packer_works(prefix.file("bin/dudozivo"), work);
    expect_loader_runs(make_loader(prefix.file("share/pkgconfig"), work), work, {});
}

TEST(Kit, ExampleLoaderBuildsThroughFindPackage) {
    if (std::string(C_COMPILER).empty()) GTEST_SKIP() << "no C compiler";
    TempDir prefix, work;
    ASSERT_EQ(install_into(prefix.path()).status, 0);
    expect_packer_works(prefix.file("bin/dudozivo"), work);
    const fs::path src = copy_of_example(work);
    const std::string build = work.file("build");
    const auto configure = run_checked(CMAKE_COMMAND, {"-S", src.string(), "-B", build, "-DCMAKE_C_COMPILER=" C_COMPILER,
                                                       "-DCMAKE_C_FLAGS=-Werror", "-DCMAKE_PREFIX_PATH=" + prefix.path().string()});
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    const auto built = run_checked(CMAKE_COMMAND, {"--build", build});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_EQ(built.err, "");
    // With the base's length known, as a loader usually has it.
    expect_loader_runs(build + "/loader", work, {"-b", "5"});
}

// examples/cart built as a firmware project builds its image: its base
// (the program cart_boot) and two files (title.nes and tiles.chr) made by
// its build, credits.txt and the extra files of its source folder packed
// and checked by dudozivo_add_image, or by the rule of dudozivo.mk.
struct CartBuild {
    const char* what;
    std::vector<std::string> configure;  // a CMake build's configure command; none for make
    std::vector<std::string> build;      // the build command, in the build folder, with the extra file -extra.txt
    fs::path build_dir;                  // where the image and the files made by the build go
    std::string image_shown;             // the image's path in the lister's lines
    std::vector<std::string> env;
};

// The image that the cart's build must make from the files in its folders.
Bytes expected_cart(const fs::path& src, const fs::path& build) {
    Bytes image = read_file((build / "cart_boot").string()).value_or("(no base)");
    image += entry_bytes("title", "nes", read_file((build / "title.nes").string()).value_or("(none)"));
    image += entry_bytes("tiles", "chr", read_file((build / "tiles.chr").string()).value_or("(none)"));
    image += entry_bytes("credits", "txt", read_file((src / "credits.txt").string()).value_or("(none)"));
    image += entry_bytes("-extra", "txt", read_file((src / "-extra.txt").string()).value_or("(none)"));
    return image + end_record();
}

// Gives `path` a time of last change later than that of `than`, as an
// editor's save does; on a file system that keeps times in whole seconds it
// waits for the next one.
void make_newer(const fs::path& path, const fs::path& than) {
    for (int tries = 0; tries < 50; ++tries) {
        fs::last_write_time(path, fs::file_time_type::clock::now());
        if (fs::last_write_time(path) > fs::last_write_time(than)) return;
        ::usleep(100 * 1000);
    }
    ADD_FAILURE() << path << " cannot be made newer than " << than;
}

const char PACKING[] = "Packing the image ";

// The build of one row, with its output and error stream in one.
RunResult build_cart(const CartBuild& row, const fs::path& src) {
    RunOptions o;
    o.cwd = row.configure.empty() ? src.string() : row.build_dir.string();
    o.env = row.env;
    o.timeout_seconds = 240;
    auto r = run_program(row.build[0], std::vector<std::string>(row.build.begin() + 1, row.build.end()), o);
    EXPECT_FALSE(r.timed_out) << row.what;
    r.out += r.err;
    return r;
}

void expect_cart_builds(const CartBuild& row, const fs::path& src) {
    SCOPED_TRACE(row.what);
    const fs::path image = row.build_dir / "cart.bin";
    if (!row.configure.empty()) {
        const auto configure = run_checked(row.configure[0], std::vector<std::string>(row.configure.begin() + 1,
                                                                                       row.configure.end()));
        ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    }
    auto r = build_cart(row, src);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(PACKING), std::string::npos) << r.out;
    const Bytes expected = expected_cart(src, row.build_dir);
    const Bytes built = read_file(image.string()).value_or("");
    EXPECT_EQ(built.size(), expected.size());
    EXPECT_TRUE(built == expected) << "the image's bytes differ";

    // Untouched, nothing is packed again.
    r = build_cart(row, src);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find(PACKING), std::string::npos) << r.out;

    // One input changed: packed again.
    make_newer(src / "credits.txt", image);
    r = build_cart(row, src);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(PACKING), std::string::npos) << r.out;

    // An input that takes the image past the chip's 64 KiB fails the build
    // with the lister's line, and leaves no image, so that the next build
    // fails again instead of taking the image for made.
    const std::size_t base = fs::file_size(row.build_dir / "cart_boot");
    const std::size_t credits = base + 44 + 24592 + 44 + 4096;  // the offset of its entry
    const std::size_t big = 30001, padded = 30004;
    write_file((src / "credits.txt").string(), Bytes(big, 'c'));
    make_newer(src / "credits.txt", image);
    const std::size_t length = credits + 44 + padded + 44 + 4 + 44;
    const std::string over = row.image_shown + ": offset " + std::to_string(credits) + ": entry \"credits.txt\" ends " +
                             std::to_string(credits + 44 + padded - 65536) +
                             " bytes past the size limit of 65536 bytes; the image is " +
                             std::to_string(length - 65536) + " bytes too big\n";
    for (int again = 0; again < 2; ++again) {
        r = build_cart(row, src);
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(over), std::string::npos) << "no line\n" << over << "in\n" << r.out;
        EXPECT_FALSE(fs::exists(image)) << "the image that failed its check was left";
    }
    // The packer passes an empty input over with status 0, as it must on
    // its own command line; the build step fails instead.
    write_file((src / "credits.txt").string(), "");
    r = build_cart(row, src);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(row.image_shown + ": 3 of 4 inputs packed; the packer passes over an input that it cannot "
                                           "read and an empty one\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(image));

    write_file((src / "credits.txt").string(), "Credits\n");
    r = build_cart(row, src);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(read_file(image.string()) == expected_cart(src, row.build_dir)) << "the image's bytes differ";
}

// A copy of examples/cart in work, with the extra file -extra.txt, whose
// name must reach the packer as an input, not as an option.
fs::path copy_of_cart(const TempDir& work) {
    const fs::path src = work.path() / "cart";
    fs::copy(SOURCE_DIR "/examples/cart", src, fs::copy_options::recursive);
    write_file((src / "-extra.txt").string(), "dash");
    return src;
}

TEST(Kit, CartImageIsPackedAndCheckedAsABuildStep) {
    if (std::string(C_COMPILER).empty()) GTEST_SKIP() << "no C compiler";
    TempDir prefix;
    ASSERT_EQ(install_into(prefix.path()).status, 0);
    for (const char* generator : {"Unix Makefiles", "Ninja", "make"}) {
        const std::string g = generator;
        TempDir work;
        const fs::path src = copy_of_cart(work);
        CartBuild row;
        row.what = generator;
        if (g == "make") {
            if (on_path("make").empty() || on_path("pkg-config").empty()) {
                ADD_FAILURE() << "make and pkg-config are needed for dudozivo.mk";
                continue;
            }
            row.build = {on_path("make"), "CC=" C_COMPILER, "CFLAGS=-O2 -Werror", "EXTRA_FILES=-extra.txt"};
            row.env = {"PKG_CONFIG_PATH=" + prefix.file("share/pkgconfig")};
            row.build_dir = src / "build";
            row.image_shown = "build/cart.bin";
        } else {
            if (g == "Ninja" && on_path("ninja").empty()) {
                std::cout << "[  SKIPPED ] the Ninja build: ninja is not installed\n";
                continue;
            }
            row.build_dir = fs::canonical(work.path()) / "build";  // as CMake names it
            row.configure = {CMAKE_COMMAND, "-S", src.string(), "-B", row.build_dir.string(), "-G", g,
                             "-DCMAKE_C_COMPILER=" C_COMPILER, "-DCMAKE_C_FLAGS=-Werror",
                             "-DCMAKE_PREFIX_PATH=" + prefix.path().string(), "-DCART_EXTRA_FILES=-extra.txt"};
            row.build = {CMAKE_COMMAND, "--build", "."};
            row.image_shown = (row.build_dir / "cart.bin").string();
        }
        expect_cart_builds(row, src);
    }
}

// The same cart in a project that holds the dudozivo source tree and adds
// it with add_subdirectory(): the programs are built as part of it (in a
// cross build, apart, for the build machine), and the subproject keeps to
// itself: no target of its own examples (the project has one named
// `example`), no packages, no build type chosen for the project.
TEST(Kit, CartImageIsPackedWithTheSourceTreeAsASubdirectory) {
    if (std::string(C_COMPILER).empty()) GTEST_SKIP() << "no C compiler";
    for (const bool cross : {false, true}) {
        SCOPED_TRACE(cross ? "cross build" : "native build");
        TempDir work;
        const fs::path src = copy_of_cart(work);
        const fs::path top = work.path() / "firmware";
        fs::create_directory(top);
        write_file((top / "CMakeLists.txt").string(),
                   "cmake_minimum_required(VERSION 3.20)\n"
                   "project(firmware LANGUAGES C)\n"
                   "add_subdirectory(\"" SOURCE_DIR "\" dudozivo)\n"
                   "add_subdirectory(\"" + src.string() + "\" cart)\n"
                   "add_custom_target(example)\n");
        const fs::path build = work.path() / "build";
        std::vector<std::string> configure = {CMAKE_COMMAND, "-S", top.string(), "-B", build.string(),
                                              "-DCMAKE_C_COMPILER=" C_COMPILER, "-DCMAKE_CXX_COMPILER=" CXX_COMPILER,
                                              "-DCART_EXTRA_FILES=-extra.txt"};
        if (cross) {
            // A toolchain file names the system, so CMake takes the build for
            // a cross build; its compilers are the build machine's, so that
            // the programs it makes run here too.
            write_file(work.file("toolchain.cmake"), "set(CMAKE_SYSTEM_NAME Linux)\n");
            configure.push_back("-DCMAKE_TOOLCHAIN_FILE=" + work.file("toolchain.cmake"));
        }
        const auto configured = run_checked(configure[0], std::vector<std::string>(configure.begin() + 1, configure.end()));
        ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
        const auto built = run_checked(CMAKE_COMMAND, {"--build", build.string(), "-j2"}, 600);
        ASSERT_EQ(built.status, 0) << built.out << built.err;
        EXPECT_TRUE(read_file((build / "cart" / "cart.bin").string()) == expected_cart(src, build / "cart"))
            << "the image's bytes differ";
        EXPECT_EQ(fs::exists(build / "dudozivo" / "host" / "dudozivo"), cross);
        EXPECT_FALSE(fs::exists(build / "CPackConfig.cmake"));
        EXPECT_FALSE(fs::exists(build / "example")) << "the subproject's example was made";
        const auto cache = read_file((build / "CMakeCache.txt").string()).value_or("");
        EXPECT_NE(cache.find("\nCMAKE_BUILD_TYPE:STRING=\n"), std::string::npos) << "a build type was chosen";
    }
}

// The tests install the runtime and development components; a default
// install is the same only while every install rule names a component and
// those two are the ones a default install takes ("debian" and
// "debian_dev", the Debian packages' own files, are excluded from it).
TEST(Install, InstallsTheDefaultComponentsOnly) {
    const auto config = read_file(BUILD_DIR "/CPackConfig.cmake");
    ASSERT_TRUE(config.has_value());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*config, m, std::regex(R"re(\nset\(CPACK_COMPONENTS_ALL "([^"]*)"\))re")));
    EXPECT_EQ(m[1], "debian;debian_dev;development;runtime") << "an install rule without COMPONENT, or a new component";
}

// The test run leaves the record of a user's own install alone: the
// installs and packages made here do not create or rewrite
// build/install_manifest.txt.
TEST(Install, LeavesTheManifestOfAUsersInstallAlone) {
    const ManifestState before = manifest_state();
    TempDir prefix;
    const auto r = install_into(prefix.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_regular_file(prefix.file("bin/dudozivo")));
    TempDir dir;
    EXPECT_FALSE(make_package("TGZ", dir).empty());
    const ManifestState after = manifest_state();
    EXPECT_EQ(after.bytes.has_value(), before.bytes.has_value()) << "install_manifest.txt was created or removed";
    EXPECT_TRUE(after == before) << "install_manifest.txt was rewritten:\n" << after.bytes.value_or("");
}

// cpack without -B, run from anywhere, puts its packages and its
// _CPack_Packages staging folder into the build's packages folder, never
// into the folder it runs in (which may be the source tree).
TEST(Package, CpackWithoutDirectoryWritesIntoTheBuild) {
    TempDir cwd;
    RunOptions in_cwd;
    in_cwd.cwd = cwd.path().string();
    in_cwd.timeout_seconds = 120;
    const auto r = run_program(CPACK_COMMAND, {"--config", BUILD_DIR "/CPackConfig.cmake", "-G", "TGZ"}, in_cwd);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_empty(cwd.path())) << "cpack wrote into the folder it ran in";
    EXPECT_TRUE(fs::is_regular_file(BUILD_DIR "/packages/dudozivo-" PROJECT_VERSION "-" PACKAGE_SYSTEM ".tar.gz"))
        << r.out;
}

TEST(ManPages, EveryProgramHasOne) {
    ASSERT_GT(std::size(PROGRAMS), 0u);
    for (const auto& p : PROGRAMS) {
        const auto page = read_file(p.page);
        ASSERT_TRUE(page.has_value()) << p.name << " has no manual page " << p.page;
        // Filled in with the version of the build.
        std::string source_line = "\"";
        source_line += p.name;
        source_line += " " PROJECT_VERSION "\"";
        EXPECT_NE(page->find(source_line), std::string::npos) << p.name;
        EXPECT_EQ(page->find('@'), std::string::npos) << p.name << ": a placeholder was left unfilled";
    }
}

// Each checker must find nothing at all to say about any page.
TEST(ManPages, RenderWithoutWarnings) {
    struct Checker {
        const char* tool;
        std::vector<std::string> args;
    };
    const Checker checkers[] = {{"groff", {"-ww", "-z", "-man"}}, {"mandoc", {"-T", "lint", "-W", "all"}}};
    int ran = 0;
    for (const auto& checker : checkers) {
        const std::string exe = on_path(checker.tool);
        if (exe.empty()) continue;
        ++ran;
        for (const auto& p : PROGRAMS) {
            auto args = checker.args;
            args.push_back(p.page);
            const auto r = run_checked(exe, args);
            EXPECT_EQ(r.status, 0) << checker.tool << " " << p.page;
            EXPECT_EQ(r.out + r.err, "") << checker.tool << " " << p.page;
        }
    }
    if (ran == 0) GTEST_SKIP() << "neither groff nor mandoc is installed";
}

// Every option that a program's own usage text names has its entry in the
// OPTIONS section of its page.
TEST(ManPages, DescribeEveryOptionOfTheUsage) {
    const std::string groff = on_path("groff");
    if (groff.empty()) GTEST_SKIP() << "groff is not installed";
    for (const auto& p : PROGRAMS) {
        const std::string name = p.name;
        // The packer shows its usage when run without arguments; every other
        // program has --help.
        const auto usage = run_checked(p.built, name == "dudozivo" ? std::vector<std::string>{}
                                                                   : std::vector<std::string>{"--help"});
        std::set<std::string> options;
        const std::regex option_re(R"((^|[\s\[|])(--?[A-Za-z][-A-Za-z]*))");
        for (std::sregex_iterator it(usage.out.begin(), usage.out.end(), option_re), end; it != end; ++it) {
            options.insert((*it)[2]);
        }
        EXPECT_FALSE(options.empty()) << name << " shows no options:\n" << usage.out;

        // The page as text, one line per paragraph; headings start at column 0
        // and the items of a section at column 7.
        const auto text = run_checked(groff, {"-man", "-Tascii", "-P-cbou", "-rLL=500n", p.page}).out;
        const auto from = text.find("\nOPTIONS\n");
        ASSERT_NE(from, std::string::npos) << name << ": no OPTIONS section";
        std::smatch next;
        const std::string rest = text.substr(from + 8);  // from the line end after the heading
        const std::string section =
            std::regex_search(rest, next, std::regex("\n[A-Z]")) ? rest.substr(0, next.position()) : rest;
        for (const auto& o : options) {
            // Its item starts with the option, perhaps after its other
            // spelling, and goes on with its value or its text.
            const std::regex item("\n {7}(\\S+, )?" + o + "([ ,=]|\n)");
            EXPECT_TRUE(std::regex_search(section, item)) << name << ": option " << o << " is not described";
        }
    }
}

TEST(Package, TarballHoldsTheInstallTree) {
    const std::string tar = on_path("tar");
    if (tar.empty()) GTEST_SKIP() << "tar is not installed";
    TempDir dir;
    const std::string tgz = make_package("TGZ", dir);
    ASSERT_FALSE(tgz.empty());
    EXPECT_EQ(fs::path(tgz).filename().string(), "dudozivo-" PROJECT_VERSION "-" PACKAGE_SYSTEM ".tar.gz");
    const auto listing = run_checked(tar, {"tzvf", tgz});
    ASSERT_EQ(listing.status, 0);
    EXPECT_EQ(tree_of_listing(listing.out, "dudozivo-" PROJECT_VERSION "-" PACKAGE_SYSTEM "/"), expected_tree());
}

TEST(Package, DebHasItsMetadataAndPassesLintian) {
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "lintian"}) {
        if (on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    TempDir dir;
    const std::string deb = make_package("DEB", dir);
    ASSERT_FALSE(deb.empty());
    const std::string arch = run_checked(on_path("dpkg"), {"--print-architecture"}).out;
    EXPECT_EQ(fs::path(deb).filename().string(), "dudozivo_" DEB_VERSION "_" + arch.substr(0, arch.size() - 1) + ".deb");

    const auto fields = run_checked(on_path("dpkg-deb"), {"-f", deb, "Package", "Version", "Architecture",
                                                           "Section", "Priority", "Maintainer"});
    EXPECT_EQ(fields.out, "Package: dudozivo\nVersion: " DEB_VERSION "\nArchitecture: " + arch +
                              "Section: utils\nPriority: optional\nMaintainer: " MAINTAINER "\n");
    // The dependencies that dpkg-shlibdeps found: the C library, versioned.
    const auto depends = run_checked(on_path("dpkg-deb"), {"-f", deb, "Depends"}).out;
    EXPECT_TRUE(std::regex_search(depends, std::regex(R"(\blibc6 \(>= [0-9.]+\))"))) << depends;
    const auto description = run_checked(on_path("dpkg-deb"), {"-f", deb, "Description"}).out;
    EXPECT_EQ(description.substr(0, description.find('\n')), PROJECT_DESCRIPTION);
    EXPECT_GT(std::count(description.begin(), description.end(), '\n'), 3) << "no extended description";

    std::string owners;
    const auto contents = run_checked(on_path("dpkg-deb"), {"-c", deb});
    EXPECT_EQ(tree_of_listing(contents.out, "./usr/", &owners), expected_tree({"changelog.Debian.gz"}, true, false));
    EXPECT_EQ(owners.find_first_not_of("root/ "), std::string::npos) << owners;

    // The kit's package, made by the same run: for every architecture, the
    // kit and its own doc directory with the format document.
    const std::string dev = make_package("DEB", dir, "dudozivo-dev");
    ASSERT_FALSE(dev.empty());
    EXPECT_EQ(fs::path(dev).filename().string(), "dudozivo-dev_" DEB_VERSION "_all.deb");
    const auto dev_fields = run_checked(on_path("dpkg-deb"), {"-f", dev, "Package", "Version", "Architecture",
                                                               "Section", "Depends"});
    EXPECT_EQ(dev_fields.out, "Package: dudozivo-dev\nVersion: " DEB_VERSION "\nArchitecture: all\n"
                              "Section: libdevel\n");
    const auto dev_description = run_checked(on_path("dpkg-deb"), {"-f", dev, "Description"}).out;
    EXPECT_EQ(dev_description.substr(0, dev_description.find('\n')), "Reader for dudozivo images, for loader writers");
    std::set<std::string> dev_tree = KIT_TREE;
    dev_tree.insert({"drwxr-xr-x share/doc", "drwxr-xr-x share/doc/dudozivo-dev",
                     "-rw-r--r-- share/doc/dudozivo-dev/image-format.md", "-rw-r--r-- share/doc/dudozivo-dev/copyright",
                     "-rw-r--r-- share/doc/dudozivo-dev/changelog.Debian.gz", "drwxr-xr-x share/lintian",
                     "drwxr-xr-x share/lintian/overrides", "-rw-r--r-- share/lintian/overrides/dudozivo-dev"});
    const auto dev_contents = run_checked(on_path("dpkg-deb"), {"-c", dev});
    EXPECT_EQ(tree_of_listing(dev_contents.out, "./usr/"), dev_tree);
    // Its files go to /usr, which its pkg-config file names.
    const auto pc = run_checked("/bin/sh", {"-c", "dpkg-deb --fsys-tarfile \"$0\" | tar xO ./usr/share/pkgconfig/dudozivo.pc", dev});
    EXPECT_TRUE(pc.out.starts_with("prefix=/usr\n")) << pc.out << pc.err;

    const auto lint = run_checked(on_path("lintian"), {"--fail-on", "error,warning", deb, dev}, 300);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    EXPECT_EQ(lint.out, "");
}

// The zip of the Windows cross build: one folder with the programs, the
// README and the licence, nothing else.
TEST(Package, WindowsZipHoldsTheProgramsAndTheReadme) {
    const std::string win = WINDOWS_BUILD_DIR;
    if (win.empty() || !fs::exists(win + "/CPackConfig.cmake")) {
        GTEST_SKIP() << "no Windows cross build here (it needs the MinGW-w64 compiler)";
    }
    TempDir dir;
    const auto r = run_checked(CPACK_COMMAND, {"--config", win + "/CPackConfig.cmake", "-G", "ZIP", "-B",
                                               dir.path().string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string folder = "dudozivo-" PROJECT_VERSION "-windows-x86_64";
    const std::string zip = dir.file(folder + ".zip");
    ASSERT_TRUE(fs::is_regular_file(zip)) << r.out;

    TempDir unpacked;
    RunOptions in_unpacked;
    in_unpacked.cwd = unpacked.path().string();
    const auto x = run_program(CMAKE_COMMAND, {"-E", "tar", "xf", zip}, in_unpacked);
    ASSERT_EQ(x.status, 0) << x.err;
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(unpacked.path())) {
        files.insert(fs::relative(e.path(), unpacked.path()).string());
    }
    EXPECT_TRUE(files.erase(folder));
    EXPECT_TRUE(files.erase(folder + "/README.md"));
    EXPECT_TRUE(files.erase(folder + "/LICENSE.txt"));
    EXPECT_TRUE(files.erase(folder + "/docs"));
    for (const auto& page : DOC_PAGES) EXPECT_TRUE(files.erase(folder + "/docs/" + page)) << page;
    // Every program, the lister included, is built for Windows too.
    for (const auto& p : PROGRAMS) EXPECT_TRUE(files.erase(folder + "/" + p.name + ".exe")) << p.name;
    EXPECT_EQ(files, std::set<std::string>{}) << "files the zip should not hold";

    const std::string in = unpacked.file(folder + "/");
    EXPECT_EQ(read_file(in + "README.md"), read_file(SOURCE_DIR "/README.md"));
    EXPECT_EQ(read_file(in + "LICENSE.txt"), read_file(SOURCE_DIR "/LICENSE"));
    for (const std::string name : {"dudozivo.exe", "dudozivo-list.exe"}) {
        // A Windows executable, stripped of its symbols.
        const auto exe = read_file(in + name).value_or("");
        EXPECT_EQ(exe.substr(0, 2), "MZ") << name;
        EXPECT_LT(exe.size(), fs::file_size(win + "/" + name)) << name;
    }
}

// The tarball unpacked anywhere is a working kit: its pkg-config file
// leads to its own reader, not to the folder where CPack put the tree
// together, which is gone by then.
TEST(Package, TarballBuildsTheLoaderWhereverItIsUnpacked) {
    for (const char* tool : {"tar", "make", "pkg-config"}) {
        if (on_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    if (std::string(C_COMPILER).empty()) GTEST_SKIP() << "no C compiler";
    TempDir dir;
    const std::string tgz = make_package("TGZ", dir);
    ASSERT_FALSE(tgz.empty());
    ASSERT_TRUE(fs::is_directory(dir.path() / "_CPack_Packages"));
    fs::remove_all(dir.path() / "_CPack_Packages");
    TempDir elsewhere;
    const auto x = run_checked(on_path("tar"), {"xzf", tgz, "-C", elsewhere.path().string()});
    ASSERT_EQ(x.status, 0) << x.err;
    const std::string root = elsewhere.file("dudozivo-" PROJECT_VERSION "-" PACKAGE_SYSTEM);
    TempDir work;
    expect_packer_works(root + "/bin/dudozivo", work);
    expect_loader_runs(make_loader(root + "/share/pkgconfig", work), work, {});
}

// Every relative link of the installed documents leads to an installed
// file, and the manual pages send their readers to the installed
// documents, not to a source tree that they may not have.
TEST(Install, DocumentsLinkToInstalledFilesOnly) {
    TempDir prefix;
    ASSERT_EQ(install_into(prefix.path()).status, 0);
    const fs::path docs = prefix.path() / "share/doc/dudozivo";
    const std::regex link(R"(\]\(([^)\s]+)\))");
    int links = 0;
    for (const auto& e : fs::recursive_directory_iterator(docs)) {
        if (e.path().extension() != ".md") continue;
        const std::string text = read_file(e.path().string()).value_or("");
        for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
            std::string target = (*it)[1];
            if (target.find("://") != std::string::npos || target.starts_with("mailto:") || target[0] == '#') continue;
            target = target.substr(0, target.find('#'));
            ++links;
            EXPECT_TRUE(fs::exists(e.path().parent_path() / target))
                << fs::relative(e.path(), docs).string() << " links to " << target << ", which is not installed";
        }
    }
    EXPECT_GT(links, 10);
    for (const auto& p : PROGRAMS) {
        const std::string page = read_file(p.page).value_or("");
        EXPECT_EQ(page.find("in the source"), std::string::npos) << p.name;
        // Every document it names is installed.
        std::string text = std::regex_replace(page, std::regex(R"(\\-)"), "-");
        const std::regex named(R"([A-Za-z0-9-]+\.md)");
        for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it) {
            EXPECT_TRUE(fs::exists(docs / "docs" / it->str())) << p.name << " names " << it->str();
        }
    }
}

// Installs the package into this very machine, so it runs only where that
// is wanted: in CI, which sets DUDOZIVO_CI_INSTALL_DEB=1 on a throwaway
// machine and runs as root.
TEST(Package, DebInstallsAndRunsFromPath) {
    const char* wanted = std::getenv("DUDOZIVO_CI_INSTALL_DEB");
    if (wanted == nullptr || std::string(wanted) != "1") {
        GTEST_SKIP() << "installs into the system; set DUDOZIVO_CI_INSTALL_DEB=1 to run it";
    }
    ASSERT_EQ(::geteuid(), 0u) << "dpkg -i needs root";
    TempDir dir;
    const std::string deb = make_package("DEB", dir);
    ASSERT_FALSE(deb.empty());
    const std::string dpkg = on_path("dpkg");
    const auto install = run_checked(dpkg, {"-i", deb}, 300);
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const auto which = run_checked("/bin/sh", {"-c", "command -v dudozivo"});
    EXPECT_EQ(which.out, "/usr/bin/dudozivo\n");
    TempDir work;
    expect_packer_works("dudozivo", work);
    if (is_built("dudozivo-list")) expect_lister_works("dudozivo-list", work);
    for (const auto& p : PROGRAMS) {
        EXPECT_TRUE(fs::is_regular_file("/usr/share/man/man1/" + std::string(p.name) + ".1.gz")) << p.name;
    }
    const auto status = run_checked("/usr/bin/dpkg-query", {"-W", "-f", "${Status} ${Version}", "dudozivo"});
    EXPECT_EQ(status.out, "install ok installed " DEB_VERSION);

    const auto remove = run_checked(dpkg, {"-r", "dudozivo"}, 300);
    EXPECT_EQ(remove.status, 0) << remove.out << remove.err;
    EXPECT_FALSE(fs::exists("/usr/bin/dudozivo"));
}

}  // namespace
