// Tests of what users get: the install tree of `cmake --install`, the
// manual pages, and the packages that CPack makes from the same rules. The
// installed programs are run from there on a small image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// The pages of docs/ that are installed beside the README.
const char* const DOC_PAGES[] = {"image-format.md", "windows.md",  "installing.md",
                                 "building.md",     "testing.md", "performance.md"};

// The loader writers' kit below the prefix: the reader and the start search
// with its damage rules, the pkg-config file
// and the CMake package.
const std::set<std::string> KIT_TREE = {
    "drwxr-xr-x include", "drwxr-xr-x include/dudozivo", "-rw-r--r-- include/dudozivo/reader.h",
    "-rw-r--r-- include/dudozivo/search.h",
    "drwxr-xr-x share", "drwxr-xr-x share/pkgconfig", "-rw-r--r-- share/pkgconfig/dudozivo.pc",
    "drwxr-xr-x share/cmake", "drwxr-xr-x share/cmake/dudozivo",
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
                               "-rw-r--r-- share/doc/dudozivo/copyright"};
    for (const char* page : DOC_PAGES) t.insert("-rw-r--r-- share/doc/dudozivo/" + std::string(page));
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
    for (const char* page : DOC_PAGES) {
        EXPECT_EQ(read_file(prefix.file("share/doc/dudozivo/" + std::string(page))),
                  read_file(SOURCE_DIR "/docs/" + std::string(page)))
            << page;
    }
    EXPECT_EQ(read_file(prefix.file("include/dudozivo/reader.h")), read_file(SOURCE_DIR "/src/image/reader.h"));
    EXPECT_EQ(read_file(prefix.file("include/dudozivo/search.h")), read_file(SOURCE_DIR "/src/image/search.h"));
    // The pkg-config file names the prefix given to the install, not the
    // one configured.
    EXPECT_TRUE(read_file(prefix.file("share/pkgconfig/dudozivo.pc")).value_or("").starts_with(
        "prefix=" + prefix.path().string() + "\n"));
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
    const fs::path src = copy_of_example(work);
    RunOptions o;
    o.env = {"PKG_CONFIG_PATH=" + prefix.file("share/pkgconfig")};
    o.timeout_seconds = 120;
    const auto make = run_program(on_path("make"), {"-C", src.string(), "CC=" C_COMPILER, "CFLAGS=-O2 -Werror"}, o);
    ASSERT_EQ(make.status, 0) << make.out << make.err;
    EXPECT_NE(make.out.find("-I" + prefix.file("include")), std::string::npos) << make.out;
    EXPECT_EQ(make.err, "");
    expect_loader_runs((src / "loader").string(), work, {});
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
    for (const char* page : DOC_PAGES) EXPECT_TRUE(files.erase(folder + "/" + page)) << page;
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
