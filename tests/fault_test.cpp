// The fault table: end-to-end runs of the packer against file system faults
// and odd inputs. Every run checks the exact error stream, exit status and
// image bytes, that no file but the output changed, and, through a library
// preloaded into the tool for the tests (support/fault_hook.cpp), that the
// tool left no descriptor open at exit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_support.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t GiB = 1ull << 30;

// What a path in the working directory is and holds, for telling whether a
// run changed it. Large files are compared by length and time of change.
struct FileState {
    unsigned mode = 0;  // type and permissions
    std::uint64_t size = 0;
    long long mtime_ns = 0;
    std::string content;  // a small regular file's bytes, or a link's target

    bool operator==(const FileState&) const = default;
};
using Snapshot = std::map<std::string, FileState>;

void add_to_snapshot(Snapshot& snap, const fs::path& root, const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0) continue;
        FileState state;
        state.mode = st.st_mode;
        if (S_ISREG(st.st_mode)) {
            state.size = static_cast<std::uint64_t>(st.st_size);
            state.mtime_ns = st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
            if (st.st_size <= (1 << 20)) state.content = read_file(entry.path().string()).value_or("?");
        } else if (S_ISLNK(st.st_mode)) {
            state.content = fs::read_symlink(entry.path()).string();
        }
        snap[entry.path().string().substr(root.string().size() + 1)] = state;
        if (S_ISDIR(st.st_mode)) add_to_snapshot(snap, root, entry.path());
    }
}

Snapshot snapshot(const fs::path& root) {
    Snapshot snap;
    add_to_snapshot(snap, root, root);
    return snap;
}

// Every path but the outputs is as it was.
void expect_only_outputs_changed(const Snapshot& before, const Snapshot& after,
                                 const std::set<std::string>& outputs, const std::string& what = "") {
    std::set<std::string> paths;
    for (const auto& [p, s] : before) paths.insert(p);
    for (const auto& [p, s] : after) paths.insert(p);
    std::string changed;
    for (const auto& p : paths) {
        if (outputs.count(p) != 0) continue;
        const auto b = before.find(p), a = after.find(p);
        if (b == before.end() || a == after.end() || !(b->second == a->second)) changed += " " + p;
    }
    EXPECT_EQ(changed, "") << what << ": files other than the output changed";
}

void make_sparse(const std::string& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

Bytes read_at(const std::string& path, std::uint64_t offset, std::size_t n) {
    Bytes out(n, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return "";
    const ssize_t got = ::pread(fd, out.data(), n, static_cast<off_t>(offset));
    ::close(fd);
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out;
}

struct Outcome {
    RunResult r;
    long long read_bytes = -1;  // all the tool read, files and libraries alike
};

class Fault : public ::testing::Test {
protected:
    TempDir dir;      // the tool's working directory, compared before and after
    TempDir scratch;  // the hook's reports
    std::string exe = DUDOZIVO_EXE;
    std::string hook = DUDOZIVO_FAULT_HOOK;
    int runs = 0;

    // The hook is preloaded into every run.
    void SetUp() override {
        if (const auto why = lacks_preload()) GTEST_SKIP() << *why;
    }

    // Runs copies of the tool and the hook from scratch, which another user
    // can reach wherever the build lies.
    void use_copies_that_anyone_can_run() {
        ::chmod(scratch.path().c_str(), 0755);
        for (std::string* file : {&exe, &hook}) {
            const std::string copy = scratch.file(fs::path(*file).filename().string());
            fs::copy_file(*file, copy, fs::copy_options::overwrite_existing);
            ::chmod(copy.c_str(), 0755);
            *file = copy;
        }
    }

    std::string path(const std::string& name) const { return dir.file(name); }
    void put(const std::string& name, const Bytes& bytes) const { write_file(path(name), bytes); }
    std::optional<Bytes> get(const std::string& name) const { return read_file(path(name)); }
    bool exists(const std::string& name) const {
        struct stat st {};
        return ::lstat(path(name).c_str(), &st) == 0;
    }

    // Runs the tool in dir with the hook preloaded; hook_env sets its actions.
    Outcome run(const std::vector<std::string>& args, RunOptions options = {},
                const std::vector<std::string>& hook_env = {}) {
        const std::string report = scratch.file("report" + std::to_string(++runs));
        write_file(report, "");
        ::chmod(report.c_str(), 0666);  // the tool may run as another user
        ::chmod(scratch.path().c_str(), 0755);
        options.cwd = dir.path().string();
        options.env.push_back(preload_variable(hook));
        options.env.push_back("DUDOZIVO_HOOK_REPORT=" + report);
        // A sanitizer runtime linked as a shared library wants to come first.
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
        options.env.insert(options.env.end(), hook_env.begin(), hook_env.end());

        Outcome o;
        o.r = run_program(exe, args, options);
        EXPECT_FALSE(o.r.timed_out);
        const Bytes text = read_file(report).value_or("");
        const auto left = text.find("left-open:");
        const auto read = text.find("\nread-bytes: ");
        if (left == Bytes::npos || read == Bytes::npos) {
            ADD_FAILURE() << "the tool wrote no report at exit (status " << o.r.status << ")";
            return o;
        }
        EXPECT_EQ(text.substr(left + 10, read - left - 10), "") << "descriptors left open at exit";
        o.read_bytes = std::atoll(text.c_str() + read + 13);
        return o;
    }
};

TEST_F(Fault, DiskThatFillsUpInTheMiddleOfAnInput) {
    ASSERT_EQ(::mkdir(path("disk").c_str(), 0755), 0);
    if (const auto why = mount_small_disk(path("disk"), "size=64k")) GTEST_SKIP() << *why;
    struct Unmount {
        std::string at;
        ~Unmount() { unmount_small_disk(at); }
    } unmount{path("disk")};

    const Bytes base = random_bytes(1000, 1), a = random_bytes(10000, 2), big = random_bytes(100000, 3);
    put("base.bin", base);
    put("a.bin", a);
    put("big.bin", big);
    put("c.txt", "ccc");
    const Snapshot before = snapshot(dir.path());

    const auto o = run({"-c", "-b", "base.bin", "-o", "disk/out.bin", "a.bin", "big.bin", "c.txt"});
    // big.bin's bytes fill the disk; c.txt's header and bytes and the end
    // record find no room.
    const std::string full = "disk/out.bin: No space left on device\n";
    EXPECT_EQ(o.r.err, full + full + full + full);
    EXPECT_EQ(o.r.out, BANNER + join("a", "bin") + join("big", "bin") + join("c", "txt"));
    EXPECT_EQ(o.r.status, 1);

    const Bytes whole = base + entry_bytes("a", "bin", a) + entry_bytes("big", "bin", big) +
                        entry_bytes("c", "txt", "ccc") + end_record();
    const Bytes image = get("disk/out.bin").value_or("");
    const std::size_t big_data = base.size() + entry_bytes("a", "bin", a).size() + 44;
    EXPECT_GT(image.size(), big_data);
    EXPECT_LE(image.size(), 64u * 1024);
    EXPECT_TRUE(image == whole.substr(0, image.size())) << "the image is not a prefix of the whole image";
    expect_only_outputs_changed(before, snapshot(dir.path()), {"disk/out.bin"});
}

TEST_F(Fault, OutputRemovedOrReplacedBetweenTwoAppends) {
    put("base.bin", "BASE");
    put("a.txt", "aaaa");
    put("b.txt", "bb");
    const Snapshot before = snapshot(dir.path());
    const std::string changed = "out.bin: the image was removed or changed by another program during the run\n";
    const Bytes a = entry_bytes("a", "txt", "aaaa"), b = entry_bytes("b", "txt", "bb");
    struct Case {
        const char* action;
        int nth;  // the append before which the hook acts; the third is b.txt's header
        std::string err;
        std::string out;
        std::optional<Bytes> image;  // what out.bin reads as after the run; nullopt: no file
        bool stderr_closed = false;  // the tool starts without an error stream
    };
    // Once the output is found removed, replaced or written by another
    // program, the run ends there with one error line: nothing more is
    // read or reported, nothing is written through its path (a file that is
    // gone is not created anew, a file or link in its place stays as it was).
    const Case cases[] = {
        {"remove", 1, changed, BANNER, std::nullopt},
        {"remove", 3, changed, BANNER + join("a", "txt"), std::nullopt},
        {"replace", 3, changed, BANNER + join("a", "txt"), "OTHER"},
        {"symlink", 3, changed, BANNER + join("a", "txt"), "aaaa"},
        {"grow", 5, changed, BANNER + join("a", "txt") + join("b", "txt"), "BASE" + a + b + "OTHER"},
        // Without an error stream the error line must go nowhere, never
        // into the image.
        {"grow", 5, "", BANNER + join("a", "txt") + join("b", "txt"), "BASE" + a + b + "OTHER", true},
        {"directory", 3, changed, BANNER + join("a", "txt"), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string what = c.action + std::string(" before append ") + std::to_string(c.nth) +
                                 (c.stderr_closed ? ", error stream closed" : "");
        RunOptions options;
        options.close_stderr = c.stderr_closed;
        const auto o = run({"-c", "-b", "base.bin", "-o", "out.bin", "a.txt", "b.txt"}, options,
                           {"DUDOZIVO_HOOK_APPEND_PATH=out.bin", "DUDOZIVO_HOOK_APPEND_NTH=" + std::to_string(c.nth),
                            std::string("DUDOZIVO_HOOK_APPEND_ACTION=") + c.action,
                            "DUDOZIVO_HOOK_LINK_TO=a.txt"});
        EXPECT_EQ(o.r.err, c.err) << what;
        EXPECT_EQ(o.r.out, c.out) << what;
        EXPECT_EQ(o.r.status, 1) << what;
        if (std::string(c.action) == "directory") {
            EXPECT_TRUE(fs::is_directory(path("out.bin")) && fs::is_empty(path("out.bin"))) << what;
            ::rmdir(path("out.bin").c_str());
        } else {
            EXPECT_EQ(get("out.bin"), c.image) << what;
            ::unlink(path("out.bin").c_str());
        }
        // a.txt, where the link led, among them.
        expect_only_outputs_changed(before, snapshot(dir.path()), {}, what);
    }

    // A FIFO in the image's place, which an open for writing would wait on
    // for a reader that never comes, is found by its name and never opened.
    RunOptions briefly;
    briefly.timeout_seconds = 20;
    const auto o = run({"-c", "-b", "base.bin", "-o", "out.bin", "a.txt", "b.txt"}, briefly,
                       {"DUDOZIVO_HOOK_APPEND_PATH=out.bin", "DUDOZIVO_HOOK_APPEND_NTH=3",
                        "DUDOZIVO_HOOK_APPEND_ACTION=fifo", "DUDOZIVO_HOOK_BEFORE_STAT=1"});
    EXPECT_EQ(o.r.err, changed);
    EXPECT_EQ(o.r.out, BANNER + join("a", "txt"));
    EXPECT_EQ(o.r.status, 1);
    struct stat st {};
    EXPECT_TRUE(::lstat(path("out.bin").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    ::unlink(path("out.bin").c_str());
    expect_only_outputs_changed(before, snapshot(dir.path()), {}, "fifo");
}

TEST_F(Fault, NoPermissionToWriteTheOutputOrReadTheFiles) {
    // Root passes over file modes; the tool then runs as nobody.
    RunOptions as_user;
    if (::geteuid() == 0) {
        as_user.run_as_uid = 65534;
        use_copies_that_anyone_can_run();
    }
    ::chmod(dir.path().c_str(), 0777);
    put("base.bin", "BASE");
    put("in.txt", "data");
    put("ro.bin", "OLD");
    put("secret.txt", "hidden");
    ::chmod(path("ro.bin").c_str(), 0444);
    ::chmod(path("secret.txt").c_str(), 0);
    ::mkdir(path("rodir").c_str(), 0555);
    if (!as_user.run_as_uid && ::access(path("ro.bin").c_str(), W_OK) == 0) {
        GTEST_SKIP() << "file modes do not bind this user, and it cannot switch to another";
    }
    if (as_user.run_as_uid && run({}, as_user).r.status != 1) {
        GTEST_SKIP() << "the tool cannot be run as uid 65534 here";
    }

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string err;
        int status;
        std::string out;
        std::string output;
        std::optional<Bytes> image;  // nullopt: the output does not exist
    };
    const Case cases[] = {
        {"read-only output", {"-b", "base.bin", "-o", "ro.bin", "in.txt"}, "ro.bin: Permission denied\n", 1, BANNER,
         "ro.bin", "OLD"},
        {"output in a read-only directory", {"-b", "base.bin", "-o", "rodir/out.bin", "in.txt"},
         "rodir/out.bin: Permission denied\n", 1, BANNER, "rodir/out.bin", std::nullopt},
        {"unreadable input", {"-b", "base.bin", "-o", "out1.bin", "secret.txt", "in.txt"},
         "secret.txt: Permission denied\n", 0, BANNER + join("in", "txt") + done("out1.bin"), "out1.bin",
         "BASE" + entry_bytes("in", "txt", "data")},
        {"unreadable base", {"-b", "secret.txt", "-o", "out2.bin", "in.txt"}, "secret.txt: Permission denied\n", 1,
         BANNER, "out2.bin", ""},
    };
    for (const auto& c : cases) {
        const Snapshot before = snapshot(dir.path());
        const auto o = run(c.args, as_user);
        EXPECT_EQ(o.r.err, c.err) << c.what;
        EXPECT_EQ(o.r.status, c.status) << c.what;
        EXPECT_EQ(o.r.out, c.out) << c.what;
        EXPECT_EQ(get(c.output), c.image) << c.what;
        expect_only_outputs_changed(before, snapshot(dir.path()), {c.output}, c.what);
    }
}

TEST_F(Fault, FifoSocketAndDeviceAreRefusedUnreadAsInputAndBase) {
    put("base.bin", "BASE");
    put("in.txt", "data");
    // A FIFO that has a writer and data waiting: a blocking open or read
    // would succeed here, so only the file check keeps the tool off it.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    const int fifo = ::open(path("fifo").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(::write(fifo, "unread", 6), 6);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = path("sock");
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(sock, 1), 0);
    const Snapshot before = snapshot(dir.path());

    RunOptions quick;
    quick.timeout_seconds = 20;
    const struct {
        std::string file;
        std::string text;
    } kinds[] = {
        {"fifo", "Invalid argument"},
        {"sock", "No such device or address"},
        {"/dev/null", "Invalid argument"},
        {"/dev/urandom", "Invalid argument"},
    };
    for (const auto& k : kinds) {
        auto o = run({"-b", "base.bin", "-o", "out.bin", k.file, "in.txt"}, quick);
        EXPECT_EQ(o.r.err, k.file + ": " + k.text + "\n") << k.file << " as input";
        EXPECT_EQ(o.r.out, BANNER + join("in", "txt") + done("out.bin")) << k.file << " as input";
        EXPECT_EQ(o.r.status, 0) << k.file << " as input";
        EXPECT_EQ(get("out.bin"), "BASE" + entry_bytes("in", "txt", "data")) << k.file << " as input";

        o = run({"-b", k.file, "-o", "out.bin", "in.txt"}, quick);
        EXPECT_EQ(o.r.err, k.file + ": " + k.text + "\n") << k.file << " as base";
        EXPECT_EQ(o.r.out, BANNER) << k.file << " as base";
        EXPECT_EQ(o.r.status, 1) << k.file << " as base";
        EXPECT_EQ(get("out.bin"), "") << k.file << " as base";
    }
    expect_only_outputs_changed(before, snapshot(dir.path()), {"out.bin"});
    char left[16] = {};
    EXPECT_EQ(::read(fifo, left, sizeof left), 6);
    EXPECT_STREQ(left, "unread");
    ::close(fifo);
    ::close(sock);
}

TEST_F(Fault, LinkLoopAndDanglingLinkAsBaseAndOutput) {
    put("base.bin", "BASE");
    put("in.txt", "data");
    ASSERT_EQ(::symlink("loop", path("loop").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", path("dangling").c_str()), 0);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string err;
        int status;
        std::string out;
        std::string output;          // the file the image goes to
        std::optional<Bytes> image;  // nullopt: no such file
    };
    const Case cases[] = {
        {"loop as base", {"-b", "loop", "-o", "out.bin", "in.txt"}, "loop: Too many levels of symbolic links\n", 1,
         BANNER, "out.bin", ""},
        {"dangling base", {"-b", "dangling", "-o", "out.bin", "in.txt"}, "dangling: No such file or directory\n", 1,
         BANNER, "out.bin", ""},
        {"loop as output", {"-b", "base.bin", "-o", "loop", "in.txt"}, "loop: Too many levels of symbolic links\n",
         1, BANNER, "nowhere", std::nullopt},
        // Writing through a dangling link creates the file it names, as for
        // any program that opens its output for writing.
        {"dangling output", {"-b", "base.bin", "-o", "dangling", "in.txt"}, "", 0,
         BANNER + join("in", "txt") + done("dangling"), "nowhere", "BASE" + entry_bytes("in", "txt", "data")},
    };
    for (const auto& c : cases) {
        ::unlink(path("out.bin").c_str());
        const Snapshot before = snapshot(dir.path());
        const auto o = run(c.args);
        EXPECT_EQ(o.r.err, c.err) << c.what;
        EXPECT_EQ(o.r.status, c.status) << c.what;
        EXPECT_EQ(o.r.out, c.out) << c.what;
        EXPECT_EQ(get(c.output), c.image) << c.what;
        expect_only_outputs_changed(before, snapshot(dir.path()), {c.output}, c.what);
    }
    EXPECT_EQ(fs::read_symlink(path("dangling")), "nowhere");
}

TEST_F(Fault, PathsLongerThanTheSystemTakes) {
    put("base.bin", "BASE");
    put("in.txt", "data");
    std::string too_long;  // more than PATH_MAX (4096) bytes in all
    while (too_long.size() <= 4096) too_long += "d/";
    too_long += "x.txt";
    const std::string long_name = std::string(300, 'n') + ".txt";  // a component beyond NAME_MAX
    const Snapshot before = snapshot(dir.path());
    for (const auto& p : {too_long, long_name}) {
        const std::string label = p.substr(0, 8) + "... (" + std::to_string(p.size()) + " bytes)";
        auto o = run({"-b", "base.bin", "-o", "out.bin", p, "in.txt"});
        EXPECT_EQ(o.r.err, p + ": File name too long\n") << label << " as input";
        EXPECT_EQ(o.r.out, BANNER + join("in", "txt") + done("out.bin")) << label << " as input";
        EXPECT_EQ(o.r.status, 0) << label << " as input";
        EXPECT_EQ(get("out.bin"), "BASE" + entry_bytes("in", "txt", "data")) << label << " as input";

        o = run({"-b", p, "-o", "out.bin", "in.txt"});
        EXPECT_EQ(o.r.err, p + ": File name too long\n") << label << " as base";
        EXPECT_EQ(o.r.out, BANNER) << label << " as base";
        EXPECT_EQ(o.r.status, 1) << label << " as base";
        EXPECT_EQ(get("out.bin"), "") << label << " as base";

        ::unlink(path("out.bin").c_str());
        o = run({"-b", "base.bin", "-o", p, "in.txt"});
        EXPECT_EQ(o.r.err, p + ": File name too long\n") << label << " as output";
        EXPECT_EQ(o.r.out, BANNER) << label << " as output";
        EXPECT_EQ(o.r.status, 1) << label << " as output";
        EXPECT_FALSE(exists("out.bin"));
    }
    expect_only_outputs_changed(before, snapshot(dir.path()), {"out.bin"});
}

TEST_F(Fault, NamesHoldingEveryByteValue) {
    // Every byte 0x01-0xFF but '.', '/' and '\', which split a path, goes
    // into the names and extensions of files on disk; those three come in
    // through a path that uses them.
    std::string values;
    for (int b = 1; b <= 255; ++b) {
        if (b != '.' && b != '/' && b != '\\') values += static_cast<char>(b);
    }
    put("base.bin", "BASE");
    struct Input {
        std::string file, name, ext;
    };
    std::vector<Input> inputs;
    for (std::size_t i = 0; i * 28 < values.size(); ++i) {
        const std::string name = values.substr(i * 28, 28);
        std::string ext;
        for (std::size_t k = 0; k < 3; ++k) ext += values[(i * 3 + k) * 7 % values.size()];
        inputs.push_back({name + "." + ext, name, ext});
    }
    inputs.push_back({"x\\y.z.w", "y.z", "w"});
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);

    std::vector<std::string> args = {"-b", "base.bin", "-o", "out.bin"};
    std::string out = BANNER;
    Bytes image = "BASE";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Bytes data = "data" + std::to_string(i);
        put("sub/" + inputs[i].file, data);
        args.push_back("./sub/" + inputs[i].file);  // a name may start with '-'
        out += join(inputs[i].name, inputs[i].ext);
        image += entry_bytes(inputs[i].name, inputs[i].ext, data);
    }
    const Snapshot before = snapshot(dir.path());
    const auto o = run(args);
    EXPECT_EQ(o.r.err, "");
    EXPECT_EQ(o.r.out, out + done("out.bin"));
    EXPECT_EQ(o.r.status, 0);
    EXPECT_EQ(get("out.bin"), image);
    expect_only_outputs_changed(before, snapshot(dir.path()), {"out.bin"});
}

TEST_F(Fault, LargestLegalInputIsPackedWhole) {
    // 2 GiB - 1 byte, sparse, with marks at its start, middle and end. The
    // image is checked by length, header and sampled regions, never loaded.
    if (under_valgrind()) GTEST_SKIP() << "2 GiB through valgrind takes too long";
    constexpr std::uint64_t SIZE = 2 * GiB - 1;
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &vfs), 0);
    if (static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize < 3 * GiB) {
        GTEST_SKIP() << "less than 3 GiB free for a 2 GiB image";
    }
    put("base.bin", "BASE");
    put("ok.txt", "OK");
    make_sparse(path("big.bin"), SIZE);
    const std::map<std::uint64_t, Bytes> marks = {{0, "HEAD"}, {GiB, "MIDDLE"}, {SIZE - 5, "TAIL!"}};
    {
        const int fd = ::open(path("big.bin").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (const auto& [at, text] : marks) {
            ASSERT_EQ(::pwrite(fd, text.data(), text.size(), static_cast<off_t>(at)),
                      static_cast<ssize_t>(text.size()));
        }
        ::close(fd);
    }
    const Snapshot before = snapshot(dir.path());

    RunOptions slow;
    slow.timeout_seconds = 300;
    const auto o = run({"-c", "-b", "base.bin", "-o", "out.bin", "big.bin", "ok.txt"}, slow);
    EXPECT_EQ(o.r.err, "");
    EXPECT_EQ(o.r.out, BANNER + join("big", "bin") + join("ok", "txt") + done("out.bin"));
    EXPECT_EQ(o.r.status, 0);

    const std::string out = path("out.bin");
    constexpr std::uint64_t DATA = 4 + 44;  // the input's first byte in the image
    const Bytes tail = Bytes(1, '\0') + entry_bytes("ok", "txt", "OK") + end_record();
    EXPECT_EQ(fs::file_size(out), DATA + SIZE + tail.size());
    Bytes header = entry_bytes("big", "bin", "").substr(0, 40) + le32(0x7FFFFFFF);
    EXPECT_EQ(read_at(out, 0, 4 + 44), "BASE" + header);
    // The input's bytes at the marks and around them, and a stretch of
    // zeros well away from them.
    for (const auto& [at, text] : marks) {
        const std::uint64_t from = at < 4096 ? 0 : at - 4096;
        const std::uint64_t to = std::min<std::uint64_t>(at + text.size() + 4096, SIZE);
        Bytes want(to - from, '\0');
        want.replace(at - from, text.size(), text);
        EXPECT_TRUE(read_at(out, DATA + from, want.size()) == want) << "input bytes around offset " << at;
    }
    EXPECT_TRUE(read_at(out, DATA + GiB / 2, 1 << 20) == Bytes(1 << 20, '\0'));
    EXPECT_EQ(read_at(out, DATA + SIZE, tail.size()), tail);
    expect_only_outputs_changed(before, snapshot(dir.path()), {"out.bin"});
}

TEST_F(Fault, InputOrBaseThatComesUpShortIsNotPacked) {
    // The hook makes every read of shrunk.bin yield half of what is asked
    // and then the end of the file, as a file that shrank after its length
    // was taken; its missing bytes must never be packed as whatever the
    // buffer held.
    put("base.bin", "BASE");
    put("shrunk.bin", random_bytes(3000, 11));
    put("ok.txt", "OK");
    const Snapshot before = snapshot(dir.path());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out;
        int status;
        Bytes image;
    };
    const Case cases[] = {
        {"as input", {"-b", "base.bin", "-o", "out.bin", "shrunk.bin", "ok.txt"},
         BANNER + join("ok", "txt") + done("out.bin"), 0, "BASE" + entry_bytes("ok", "txt", "OK")},
        {"as base", {"-b", "shrunk.bin", "-o", "out.bin", "ok.txt"}, BANNER, 1, ""},
    };
    for (const auto& c : cases) {
        const auto o = run(c.args, {}, {"DUDOZIVO_HOOK_SHORT_READ=shrunk.bin"});
        EXPECT_EQ(o.r.err, "shrunk.bin: Input/output error\n") << c.what;
        EXPECT_EQ(o.r.out, c.out) << c.what;
        EXPECT_EQ(o.r.status, c.status) << c.what;
        EXPECT_EQ(get("out.bin"), c.image) << c.what;
    }
    expect_only_outputs_changed(before, snapshot(dir.path()), {"out.bin"});
}

TEST_F(Fault, InputThatShrinksWhileItIsReadLeavesNoEntry) {
    // An input longer than the tool's window of 2 MiB is read on while its
    // data is appended, after its header is in the image. When it ends
    // early there, the output is cut back to its length before that
    // header: the image is exactly what it was before the entry, the input
    // gets its error line, and the run goes on.
    constexpr long long WINDOW = 2ll << 20;
    put("base.bin", "BASE");
    put("a.txt", "aaaa");
    put("ok.txt", "OK");
    const Bytes bin = random_bytes(2 * WINDOW + 5, 12);
    const Bytes rom = ines_image(300, 20, 13, 1);  // 16 + 4.8 MiB + 160 KiB + 1
    put("shrinks.bin", bin);
    put("shrinks.nes", rom);
    const Snapshot before = snapshot(dir.path());
    struct Case {
        const char* input;
        long long after;  // the bytes it yields
    };
    const Case cases[] = {
        {"shrinks.bin", WINDOW},  // the first window whole, then nothing
        {"shrinks.bin", WINDOW + 1000},
        {"shrinks.bin", 2 * WINDOW + 4},  // one byte short
        {"shrinks.nes", WINDOW + 12345},  // inside the PRG area
        {"shrinks.nes", static_cast<long long>(rom.size()) - 1},
    };
    // The input without checksums goes through the kernel's copy, or, where
    // its file system refuses that, through the buffer, the only way on
    // Windows and in the page.
    for (const std::string splice : {"", "DUDOZIVO_HOOK_NO_SPLICE=input"}) {
        for (const auto& c : cases) {
            const std::string what = c.input + std::string(" after ") + std::to_string(c.after) + " bytes" +
                                     (splice.empty() ? "" : ", no splice");
            std::vector<std::string> env = {std::string("DUDOZIVO_HOOK_SHORT_READ=") + c.input,
                                            "DUDOZIVO_HOOK_SHORT_READ_AFTER=" + std::to_string(c.after)};
            if (!splice.empty()) env.push_back(splice);
            const auto o = run({"-c", "-b", "base.bin", "-o", "out.bin", "a.txt", c.input, "ok.txt"}, {}, env);
            EXPECT_EQ(o.r.err, c.input + std::string(": Input/output error\n")) << what;
            EXPECT_EQ(o.r.out, BANNER + join("a", "txt") + join("ok", "txt") + done("out.bin")) << what;
            EXPECT_EQ(o.r.status, 0) << what;
            EXPECT_TRUE(same_bytes(get("out.bin").value_or(""), "BASE" + entry_bytes("a", "txt", "aaaa") +
                                                                    entry_bytes("ok", "txt", "OK") + end_record()))
                << what;
        }
    }
    expect_only_outputs_changed(before, snapshot(dir.path()), {"out.bin"});
}

TEST_F(Fault, LargeInputsOnFilesThatCannotSplice) {
    // Inputs past the window of 2 MiB that need no checksums are copied by
    // the kernel through a pipe. Where the input's file system cannot
    // splice, the copy goes through the buffer from its start; where only
    // the output's cannot, the piece already in the pipe is written from
    // the buffer and the rest follows that way.
    constexpr std::size_t WINDOW = std::size_t{2} << 20;
    put("base.bin", "BASE");
    put("ok.txt", "OK");
    const Bytes big = random_bytes(WINDOW + (1u << 20) + 3, 31), huge = random_bytes(2 * WINDOW + 1, 32);
    put("big.bin", big);
    put("huge.bin", huge);
    const Snapshot before = snapshot(dir.path());
    const Bytes image = "BASE" + entry_bytes("big", "bin", big) + entry_bytes("ok", "txt", "OK") +
                        entry_bytes("huge", "bin", huge) + end_record();
    for (const std::string side : {"", "input", "output"}) {
        const auto o = run({"-c", "-b", "base.bin", "-o", "out.bin", "big.bin", "ok.txt", "huge.bin"}, {},
                           {"DUDOZIVO_HOOK_NO_SPLICE=" + side});
        EXPECT_EQ(o.r.err, "") << side;
        EXPECT_EQ(o.r.out, BANNER + join("big", "bin") + join("ok", "txt") + join("huge", "bin") + done("out.bin"))
            << side;
        EXPECT_EQ(o.r.status, 0) << side;
        EXPECT_TRUE(same_bytes(get("out.bin").value_or(""), image)) << side;
    }
    expect_only_outputs_changed(before, snapshot(dir.path()), {"out.bin"});
}

TEST_F(Fault, OutputThatFailsInTheCopyIsTheOnlyErrorLine) {
    // A file size limit inside a large input's data: the kernel's copy,
    // or the buffer's, fails on the output. The input is not to blame,
    // whatever the failed write took from it, and the image is cut there.
    put("base.bin", "BASE");
    put("a.txt", "aaaa");
    const Bytes big = random_bytes(3u << 20, 33);
    put("big.bin", big);
    const Snapshot before = snapshot(dir.path());
    constexpr std::uint64_t LIMIT = 2'500'000;
    const Bytes whole = "BASE" + entry_bytes("a", "txt", "aaaa") + entry_bytes("big", "bin", big);
    for (const std::string side : {"", "input", "output"}) {
        RunOptions limited;
        limited.file_size_limit = LIMIT;
        const auto o = run({"-b", "base.bin", "-o", "out.bin", "a.txt", "big.bin"}, limited,
                           {"DUDOZIVO_HOOK_NO_SPLICE=" + side});
        EXPECT_EQ(o.r.err, "out.bin: File too large\n") << side;
        EXPECT_EQ(o.r.out, BANNER + join("a", "txt") + join("big", "bin")) << side;
        EXPECT_EQ(o.r.status, 1) << side;
        EXPECT_TRUE(same_bytes(get("out.bin").value_or(""), whole.substr(0, LIMIT))) << side;
    }
    expect_only_outputs_changed(before, snapshot(dir.path()), {"out.bin"});
}

TEST_F(Fault, LargestInputIsPackedInLittleMemory) {
    // 2 GiB - 1 bytes under an address-space limit of 256 MiB: reading the
    // input whole cannot even be tried there, so the run shows that it
    // passes through a window of its own size. As in the test below, the
    // hook makes the sparse input's reads and the output's writes hollow.
#ifdef DUDOZIVO_TOOL_SANITIZED
    GTEST_SKIP() << "an address space limit cannot be combined with the sanitizers' shadow memory";
#endif
    if (under_valgrind()) GTEST_SKIP() << "valgrind cannot start in a limited address space";
    constexpr std::uint64_t SIZE = 2 * GiB - 1;
    put("base.bin", "BASE");
    put("ok.txt", "OK");
    make_sparse(path("big.bin"), SIZE);
    const Snapshot before = snapshot(dir.path());

    RunOptions limited;
    limited.address_space_limit = 256ull << 20;
    const auto o = run({"-c", "-b", "base.bin", "-o", "out.bin", "big.bin", "ok.txt"}, limited,
                       {"DUDOZIVO_HOOK_HOLLOW_INPUT=big.bin", "DUDOZIVO_HOOK_HOLLOW_OUTPUT=out.bin"});
    EXPECT_EQ(o.r.err, "");
    EXPECT_EQ(o.r.out, BANNER + join("big", "bin") + join("ok", "txt") + done("out.bin"));
    EXPECT_EQ(o.r.status, 0);

    const std::string out = path("out.bin");
    const Bytes tail = entry_bytes("ok", "txt", "OK") + end_record();
    EXPECT_EQ(fs::file_size(out), 4 + 44 + 2 * GiB + tail.size());
    EXPECT_EQ(read_at(out, 0, 4 + 44), "BASE" + entry_bytes("big", "bin", "").substr(0, 40) + le32(0x7FFFFFFF));
    EXPECT_EQ(read_at(out, 4 + 44 + 2 * GiB, tail.size()), tail);
    expect_only_outputs_changed(before, snapshot(dir.path()), {"out.bin"});
}

TEST_F(Fault, LargestInputPaddedTo2GiBIsDoneOnAnyDisk) {
    // 2 GiB - 1 bytes and their one byte of fill make an append of 2^31
    // bytes, whose count wraps to INT32_MIN; that is no failure. The input
    // is sparse, and the hook reads it without touching the buffer and
    // writes its bytes to the output as a hole, so the run needs neither
    // 2 GiB of memory nor of disk; the output's length stays true, as the
    // tool checks at every append.
    constexpr std::uint64_t SIZE = 2 * GiB - 1;
    put("base.bin", "BASE");
    make_sparse(path("big.bin"), SIZE);
    const Snapshot before = snapshot(dir.path());

    const auto o = run({"-c", "-b", "base.bin", "-o", "out.bin", "big.bin"}, {},
                       {"DUDOZIVO_HOOK_HOLLOW_INPUT=big.bin", "DUDOZIVO_HOOK_HOLLOW_OUTPUT=out.bin"});
    EXPECT_EQ(o.r.err, "");
    EXPECT_EQ(o.r.out, BANNER + join("big", "bin") + done("out.bin"));
    EXPECT_EQ(o.r.status, 0);

    const std::string out = path("out.bin");
    EXPECT_EQ(fs::file_size(out), 4 + 44 + 2 * GiB + 44);
    EXPECT_EQ(read_at(out, 0, 4 + 44), "BASE" + entry_bytes("big", "bin", "").substr(0, 40) + le32(0x7FFFFFFF));
    EXPECT_EQ(read_at(out, 4 + 44 + 2 * GiB, 45), end_record());
    expect_only_outputs_changed(before, snapshot(dir.path()), {"out.bin"});
}

TEST_F(Fault, FilesOf2GiBAndMoreAreRefusedUnread) {
    // Where the system counts the bytes a process reads, none of the large
    // files may have been read.
    const bool counted = !lacks_read_counter();
    put("base.bin", "BASE");
    put("ok.txt", "OK");
    make_sparse(path("two.bin"), 2 * GiB);
    make_sparse(path("three.bin"), 3 * GiB);
    const Snapshot before = snapshot(dir.path());
    // Far below what reading any of them would take, with room for the
    // program's libraries (and, under valgrind, its own reading).
    constexpr long long MOST_READ = 64ll << 20;
    for (const std::string big : {"two.bin", "three.bin"}) {
        auto o = run({"-b", "base.bin", "-o", "out.bin", big, "ok.txt"});
        EXPECT_EQ(o.r.err, big + ": File too large\n") << big << " as input";
        EXPECT_EQ(o.r.out, BANNER + join("ok", "txt") + done("out.bin")) << big << " as input";
        EXPECT_EQ(o.r.status, 0) << big << " as input";
        EXPECT_EQ(get("out.bin"), "BASE" + entry_bytes("ok", "txt", "OK")) << big << " as input";
        EXPECT_TRUE(!counted || (o.read_bytes >= 0 && o.read_bytes < MOST_READ)) << big << " as input: read "
                                                                                  << o.read_bytes;

        o = run({"-b", big, "-o", "out.bin", "ok.txt"});
        EXPECT_EQ(o.r.err, big + ": File too large\n") << big << " as base";
        EXPECT_EQ(o.r.out, BANNER) << big << " as base";
        EXPECT_EQ(o.r.status, 1) << big << " as base";
        EXPECT_EQ(get("out.bin"), "") << big << " as base";
        EXPECT_TRUE(!counted || (o.read_bytes >= 0 && o.read_bytes < MOST_READ)) << big << " as base: read "
                                                                                  << o.read_bytes;
    }
    expect_only_outputs_changed(before, snapshot(dir.path()), {"out.bin"});
}

TEST_F(Fault, BaseAlsoNamedAsInputIsPacked) {
    put("base.bin", "BASE");
    put("in.txt", "data");
    const Snapshot before = snapshot(dir.path());
    const auto o = run({"-b", "base.bin", "-o", "out.bin", "base.bin", "in.txt"});
    EXPECT_EQ(o.r.err, "");
    EXPECT_EQ(o.r.out, BANNER + join("base", "bin") + join("in", "txt") + done("out.bin"));
    EXPECT_EQ(o.r.status, 0);
    EXPECT_EQ(get("out.bin"), "BASE" + entry_bytes("base", "bin", "BASE") + entry_bytes("in", "txt", "data"));
    expect_only_outputs_changed(before, snapshot(dir.path()), {"out.bin"});
}

// An input that is the output file, under any name, would be emptied with
// it and the image would pack itself: the run ends before anything is
// written, and the file keeps its bytes.
TEST_F(Fault, InputThatIsTheOutputIsRefusedBeforeAnythingIsWritten) {
    put("base.bin", "BASE");
    put("a.bin", "aaaa");
    put("game.nes", "GAME");
    put("cart.bin", "OLD IMAGE");
    ASSERT_EQ(::mkdir(path("d").c_str(), 0755), 0);
    ASSERT_EQ(::link(path("game.nes").c_str(), path("hard.nes").c_str()), 0);
    ASSERT_EQ(::symlink("game.nes", path("link.nes").c_str()), 0);
    const std::string is_output = ": the input is the output file\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-b", "base.bin", "-o", "game.nes", "game.nes"}, "game.nes" + is_output},
        {{"-o", "game.nes", "-b", "base.bin", "a.bin", "./d/../game.nes", "-c"}, "./d/../game.nes" + is_output},
        {{"-b", "base.bin", "-o", "game.nes", "hard.nes"}, "hard.nes" + is_output},
        {{"-b", "base.bin", "-o", "game.nes", "link.nes"}, "link.nes" + is_output},
        {{"-b", "base.bin", "-o", "link.nes", "game.nes"}, "game.nes" + is_output},
        // dudozivo -o cart.bin *.bin, once cart.bin is there: every such input is named.
        {{"-b", "base.bin", "-o", "cart.bin", "a.bin", "base.bin", "cart.bin", "cart.bin"},
         "cart.bin" + is_output + "cart.bin" + is_output},
    };
    const Snapshot before = snapshot(dir.path());
    for (const auto& c : cases) {
        const std::string what = c.args.back();
        const auto o = run(c.args);
        EXPECT_EQ(o.r.err, c.err) << what;
        EXPECT_EQ(o.r.out, BANNER) << what;
        EXPECT_EQ(o.r.status, 1) << what;
        EXPECT_GT(o.read_bytes, -1) << what;
        expect_only_outputs_changed(before, snapshot(dir.path()), {}, what);
    }
    EXPECT_EQ(get("game.nes"), "GAME");
    EXPECT_EQ(get("cart.bin"), "OLD IMAGE");
}

// An output that does not exist yet, named as an input too: by its turn the
// run has made it, and it is passed over rather than packed into itself.
TEST_F(Fault, InputThatBecameTheOutputDuringTheRunIsPassedOver) {
    put("base.bin", "BASE");
    put("in.txt", "data");
    const auto o = run({"-b", "base.bin", "-o", "new.bin", "in.txt", "./new.bin", "in.txt"});
    EXPECT_EQ(o.r.err, "./new.bin: the input is the output file\n");
    EXPECT_EQ(o.r.out, BANNER + join("in", "txt") + join("in", "txt") + done("new.bin"));
    EXPECT_EQ(o.r.status, 0);
    EXPECT_EQ(get("new.bin"), "BASE" + entry_bytes("in", "txt", "data") + entry_bytes("in", "txt", "data"));
}

TEST_F(Fault, TenThousandInputsLeaveNoDescriptorOpen) {
    put("base.bin", "BASE");
    std::vector<std::string> args = {"-c", "-b", "base.bin", "-o", "out.bin"};
    std::string out = BANNER;
    Bytes image = "BASE";
    for (int i = 0; i < 10000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d.txt", i);
        const Bytes data = std::to_string(i * 7);
        put(name, data);
        args.push_back(name);
        out += join(Bytes(name, 5), "txt");
        image += entry_bytes(Bytes(name, 5), "txt", data);
    }
    const Snapshot before = snapshot(dir.path());
    RunOptions slow;
    slow.timeout_seconds = 120;
    const auto o = run(args, slow);  // the hook checks the descriptors at exit
    EXPECT_EQ(o.r.err, "");
    EXPECT_TRUE(same_bytes(o.r.out, out + done("out.bin"))) << "standard output";
    EXPECT_EQ(o.r.status, 0);
    EXPECT_TRUE(same_bytes(get("out.bin").value_or(""), image + end_record())) << "the image";
    expect_only_outputs_changed(before, snapshot(dir.path()), {"out.bin"});
}

TEST_F(Fault, StandardOutputThatCannotBeWrittenLosesNothingElse) {
    if (const auto why = lacks_full_device()) GTEST_SKIP() << *why;
    put("base.bin", "BASE");
    put("a.txt", "aaaa");
    put("b.txt", "bb");
    std::vector<std::string> few = {"-c", "-b", "base.bin", "-o", "out.bin", "missing.txt", "a.txt", "b.txt"};
    const Bytes few_image = "BASE" + entry_bytes("a", "txt", "aaaa") + entry_bytes("b", "txt", "bb") + end_record();
    // Enough report lines to overflow standard output's buffer mid-run.
    std::vector<std::string> many = {"-b", "base.bin", "-o", "out.bin", "missing.txt"};
    Bytes many_image = "BASE";
    for (int i = 0; i < 300; ++i) {
        many.push_back(i % 2 ? "a.txt" : "b.txt");
        many_image += i % 2 ? entry_bytes("a", "txt", "aaaa") : entry_bytes("b", "txt", "bb");
    }
    struct Case {
        const char* what;
        Stdout mode;
        const std::vector<std::string>& args;
        const Bytes& image;
        std::string stdout_error;
    };
    const Case cases[] = {
        {"closed", Stdout::closed, few, few_image, "stdout: Bad file descriptor\n"},
        {"full", Stdout::dev_full, few, few_image, "stdout: No space left on device\n"},
        {"closed, many lines", Stdout::closed, many, many_image, "stdout: Bad file descriptor\n"},
        {"full, many lines", Stdout::dev_full, many, many_image, "stdout: No space left on device\n"},
        {"pipe without reader", Stdout::broken_pipe, few, few_image, "stdout: Broken pipe\n"},
        {"pipe without reader, many lines", Stdout::broken_pipe, many, many_image, "stdout: Broken pipe\n"},
    };
    const Snapshot before = snapshot(dir.path());
    for (const auto& c : cases) {
        RunOptions options;
        options.stdout_mode = c.mode;
        const auto o = run(c.args, options);
        EXPECT_EQ(o.r.err, "missing.txt: No such file or directory\n" + c.stdout_error) << c.what;
        EXPECT_EQ(o.r.status, 1) << c.what;
        EXPECT_TRUE(same_bytes(get("out.bin").value_or(""), c.image)) << c.what << ": the image";
    }
    expect_only_outputs_changed(before, snapshot(dir.path()), {"out.bin"});
}

}  // namespace
