#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "image/image.hpp"
#include "test_support.hpp"

using namespace dudozivo;
using testing_support::Bytes;
using testing_support::lacks_full_device;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// The pointer borrows b's storage. A temporary passed here lives until the end of the full
// expression, long enough for the append_padded calls below, but the result must not be kept.
const unsigned char* u8(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }

// Takes n bytes whatever they hold, so zero bytes after the text are compared too.
Bytes field(const char* f, std::size_t n) { return Bytes(f, n); }

struct SplitCase {
    std::string path;
    std::string name;
    std::string ext;
};

TEST(EntryHeader, PathSplits) {
    const std::string forty(40, 'n');
    // A path with a backslash is split after the last one, and slashes behind it stay in the name:
    // "C:\roms/sub/x.nes" gives "roms/sub/x". Names are cut to 31 bytes and extensions to 3, which
    // leaves room for a terminating zero in each field.
    const SplitCase cases[] = {
        {"roms\\Super Game (J).nes", "Super Game (J)", "nes"},
        {"./demo/tune.old.bin", "tune.old", "bin"},
        {"C:\\roms/sub/x.nes", "roms/sub/x", "nes"},
        {"level.nesfile", "level", "nes"},
        {"README.", "README", ""},
        {".nes", "", "nes"},
        {forty + ".txt", forty.substr(0, 31), "txt"},
        {std::string(31, 'a') + ".nes", std::string(31, 'a'), "nes"},
        {std::string(32, 'a') + ".nes", std::string(31, 'a'), "nes"},
        // A last component without '.' is all name, whatever dots stand in
        // the directories before it.
        {"readme", "readme", ""},
        {"./dir/readme", "readme", ""},
        {"..\\tools\\notes", "notes", ""},
        {"a.b\\c", "c", ""},
        {"/abs/path/" + forty, forty.substr(0, 31), ""},
        {"dir/", "", ""},
        {"", "", ""},
        // Bytes go in unchanged: no case folding, no character set.
        {"ROMS/\xe3\x83\x86.NeS", "\xe3\x83\x86", "NeS"},
    };
    for (const auto& c : cases) {
        EntryHeader h;
        std::memset(static_cast<void*>(&h), 0xAA, sizeof h);  // every byte must be set afresh
        fill_entry_header(h, c.path.c_str(), 1234);
        EXPECT_EQ(h.magic, ENTRY_MAGIC_NUM) << c.path;
        EXPECT_EQ(h.size, 1234u) << c.path;
        Bytes want_name = c.name;
        // Zero padding to the full field width makes any 0xAA left behind the text fail the
        // comparison.
        want_name.resize(NAME_FIELD_SIZE, '\0');
        Bytes want_ext = c.ext;
        want_ext.resize(EXT_FIELD_SIZE, '\0');
        EXPECT_EQ(field(h.name, NAME_FIELD_SIZE), want_name) << c.path;
        EXPECT_EQ(field(h.ext, EXT_FIELD_SIZE), want_ext) << c.path;
    }
}

TEST(EntryHeader, EncodesLittleEndianAt44Bytes) {
    EntryHeader h;
    fill_entry_header(h, "dir/ab.nes", 0x01020304);
    unsigned char raw[ENTRY_HEADER_SIZE];
    encode_header(h, raw);
    // The 44 bytes are magic (4), name (32), extension (4) and size (4). Explicit lengths keep the
    // zero bytes inside the literals, and 0x01020304 must come out as 04 03 02 01.
    const Bytes want = Bytes("\x70\x41\x17\x04", 4) + "ab" + Bytes(30, '\0') + Bytes("nes\0", 4) +
                       Bytes("\x04\x03\x02\x01", 4);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(raw), sizeof raw), want);

    // h still holds the values of ab.nes, so this also shows that none of them leak into the end
    // record.
    make_end_record(h);
    encode_header(h, raw);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(raw), sizeof raw), testing_support::end_record());
}

TEST(Fill, PadsToMultipleOfFour) {
    // The fill is (4 - n % 4) % 4: 5 bytes need 3 more, while 4 bytes need 0, not 4.
    const std::size_t want[] = {0, 3, 2, 1, 0, 3, 2, 1};
    for (std::size_t n = 0; n < 8; ++n) EXPECT_EQ(fill_size(n), want[n]) << n;
}

class FileOps : public ::testing::Test {
protected:
    TempDir dir;
    // Members are initialised in declaration order, so dir has to stay above out.
    std::string out = dir.file("out.bin");
};

TEST_F(FileOps, AppendPaddedAddsFillAndCreatesMissingOutput) {
    const struct {
        std::size_t n;
        std::int32_t result;
    } cases[] = {{1, 4}, {4, 4}, {6, 8}, {7, 8}};
    // Collects what all calls so far should have written, since each case appends to the same
    // file: it grows to 4, 8, 16 and then 24 bytes. The result counts only the bytes added by that
    // call, fill included.
    Bytes want;
    for (const auto& c : cases) {
        // Data of 0xFF cannot be mistaken for the zero fill.
        const Bytes data(c.n, '\xFF');
        EXPECT_EQ(append_padded(out.c_str(), u8(data), c.n), c.result);
        want += data + Bytes(static_cast<std::size_t>(c.result) - c.n, '\0');
        EXPECT_EQ(read_file(out), want);
    }
    ::unlink(out.c_str());
    EXPECT_EQ(append_padded(out.c_str(), u8(Bytes("ab")), 2), 4);
    EXPECT_EQ(read_file(out), Bytes("ab\0\0", 4));
}

TEST_F(FileOps, AppendToUnopenableOutputFailsWithOneErrorLine) {
    const std::string bad = dir.file("no/such/dir/out.bin");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(append_padded(bad.c_str(), u8(Bytes("abcd")), 4), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), bad + ": No such file or directory\n");
}

TEST_F(FileOps, AppendReportsFullDisk) {
    if (const auto why = lacks_full_device()) GTEST_SKIP() << *why;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(append_padded("/dev/full", u8(Bytes("abcd")), 4), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "/dev/full: No space left on device\n");
}

TEST_F(FileOps, CopyBaseCopiesEveryByteValue) {
    Bytes base;
    // Gives 775 bytes, three runs from 255 down to 0 and then 255 to 249. The length is no
    // multiple of 4, so any fill added by copy_base would show.
    for (int i = 0; i < 3 * 256 + 7; ++i) base += static_cast<char>(255 - i % 256);
    write_file(dir.file("base.bin"), base);
    EXPECT_EQ(copy_base(out.c_str(), dir.file("base.bin").c_str()), static_cast<std::int32_t>(base.size()));
    EXPECT_EQ(read_file(out), base);
}

TEST_F(FileOps, CopyBaseLargerThanOneChunk) {
    const Bytes base = testing_support::random_bytes((3 << 20) + 5, 11);
    write_file(dir.file("base.bin"), base);
    EXPECT_EQ(copy_base(out.c_str(), dir.file("base.bin").c_str()), static_cast<std::int32_t>(base.size()));
    EXPECT_EQ(read_file(out), base);
}

TEST_F(FileOps, CopyBaseFailures) {
    write_file(dir.file("empty.bin"), "");
    write_file(dir.file("base.bin"), "BASE");
    ::mkdir(dir.file("sub").c_str(), 0755);
    // These named strings keep the c_str() pointers in the table valid throughout the loop.
    const std::string missing = dir.file("missing.bin");
    const std::string sub = dir.file("sub");
    const std::string empty = dir.file("empty.bin");
    const std::string base = dir.file("base.bin");
    // Every case returns 0, so only stderr tells an empty base from a failure. A base that cannot
    // be read still leaves the output emptied, and a null path gives a message without a path
    // prefix.
    const struct {
        const char* what;
        const char* out_path;
        const char* base_path;
        std::string err;
        bool out_left_empty;
    } cases[] = {
        {"empty base", out.c_str(), empty.c_str(), "", true},
        {"missing base", out.c_str(), missing.c_str(), missing + ": No such file or directory\n", true},
        {"base is a directory", out.c_str(), sub.c_str(), sub + ": Is a directory\n", true},
        {"no base path", out.c_str(), nullptr, "No such file or directory\n", true},
        {"output is a directory", sub.c_str(), base.c_str(), sub + ": Is a directory\n", false},
        {"no output path", nullptr, base.c_str(), "No such file or directory\n", false},
    };
    for (const auto& c : cases) {
        // Old contents are put back before each case, so that truncation by copy_base can be seen.
        write_file(out, "old contents");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(copy_base(c.out_path, c.base_path), 0) << c.what;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.what;
        EXPECT_EQ(read_file(out), c.out_left_empty ? Bytes() : Bytes("old contents")) << c.what;
    }
}

TEST_F(FileOps, ReadWholeFile) {
    // The zero byte near the start would cut the data short if it were handled as a C string.
    const Bytes data = Bytes("\xFF\x00\xFF", 3) + testing_support::random_bytes(100000, 5);
    write_file(dir.file("in.bin"), data);
    const InputFile in = read_whole_file(dir.file("in.bin").c_str());
    // Must be an ASSERT, because the next check reads data.size() bytes from the buffer.
    ASSERT_EQ(in.length, static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(in.bytes.get()), data.size()), data);

    write_file(dir.file("empty.bin"), "");
    ::testing::internal::CaptureStderr();
    const InputFile empty = read_whole_file(dir.file("empty.bin").c_str());
    // An empty file is no error: the result is length 0 and a null buffer, with nothing printed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(empty.length, 0);
    EXPECT_EQ(empty.bytes, nullptr);
}

TEST_F(FileOps, ReadWholeFileRefusesWhatIsNoRegularFile) {
    ::mkdir(dir.file("sub").c_str(), 0755);
    // Nothing opens the other end of the fifo, so an ordinary blocking open for reading would hang
    // the test.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
    const std::string sub = dir.file("sub"), fifo = dir.file("fifo");
    // /dev/zero never reaches an end of file, so it has to be refused by its type rather than read
    // to the end.
    const struct {
        const char* path;
        std::string err;
    } cases[] = {
        {sub.c_str(), sub + ": Is a directory\n"},
        {fifo.c_str(), fifo + ": Invalid argument\n"},  // refused without blocking
        {"/dev/zero", "/dev/zero: Invalid argument\n"},
        {"", "No such file or directory\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        const InputFile in = read_whole_file(c.path);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.path;
        EXPECT_EQ(in.length, 0) << c.path;
    }
}

}  // namespace
