// The Windows argument vector: splitting a raw command line and expanding
// its patterns, driven here over a real temporary directory that a small
// search stands in for the platform's.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "program/cmdline.hpp"
#include "program/program.hpp"
#include "test_support.hpp"

using namespace dudozivo;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Shift-JIS (code page 932): lead bytes, and lower case for the full-width
// Latin letters, Ａ-Ｚ (82 60-82 79) to ａ-ｚ (82 81-82 9A).
bool sjis_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
unsigned sjis_lower(unsigned c) { return c >= 0x8260 && c <= 0x8279 ? c + 0x21 : c; }
const CodePage SINGLE_BYTE{};
const CodePage SHIFT_JIS{sjis_lead, sjis_lower};

std::vector<std::string> texts(const ArgList& args, std::size_t first = 0) {
    std::vector<std::string> out;
    for (std::size_t i = first; i < args.size(); ++i) out.emplace_back(args.text(i));
    return out;
}

struct SplitCase {
    std::string line;
    std::string program;
    std::vector<std::string> args;
    std::string quoted;  // per argument: '1' when it began with a double quote
    bool shift_jis = false;
};

TEST(SplitCommandLine, Table) {
    const SplitCase cases[] = {
        {R"(p "a b c" d e)", "p", {"a b c", "d", "e"}, "100"},
        {R"(p "ab\"c" "\\" d)", "p", {"ab\"c", "\\", "d"}, "110"},
        {R"(p a\\\b d"e f"g h)", "p", {R"(a\\\b)", "de fg", "h"}, "000"},
        {R"(p a\\\"b c d)", "p", {R"(a\"b)", "c", "d"}, "000"},
        {R"(p a\\\\"b c" d e)", "p", {R"(a\\b c)", "d", "e"}, "000"},
        {R"(p a"b"" c d)", "p", {"ab\" c d"}, "0"},
        // Empty arguments, and quotes that are no argument's first character.
        {R"(p "")", "p", {""}, "1"},
        {R"(p "" "")", "p", {"", ""}, "11"},
        {R"(p \"x a"b c"d "a"b)", "p", {"\"x", "ab cd", "ab"}, "001"},
        // "" inside a quoted stretch is one quote, and the stretch goes on.
        {R"(p "a""b" """")", "p", {"a\"b", "\""}, "11"},
        // A line that ends inside a quoted stretch ends its argument there.
        {R"(p "open  arg)", "p", {"open  arg"}, "1"},
        // Backslashes before anything but a quote are literal.
        {R"(p a\ \\\\ \\server\share\ a\\"b")", "p", {"a\\", R"(\\\\)", R"(\\server\share\)", R"(a\b)"}, "0000"},
        {"p \t a\t\tb  \t", "p", {"a", "b"}, "00"},
        {"", "", {}, ""},
        // The program name knows quotes only: no backslash rule, and its
        // quotes may stand anywhere in it.
        {R"("C:\Program Files\t.exe" a)", R"(C:\Program Files\t.exe)", {"a"}, "0"},
        {R"(C:\a"b c"\t.exe x)", R"(C:\ab c\t.exe)", {"x"}, "0"},
        {R"("C:\dir\"t.exe a)", R"(C:\dir\t.exe)", {"a"}, "0"},
        {R"(p.exe"" x)", "p.exe", {"x"}, "0"},
        // Two-byte characters are taken whole: the second byte 5C of ソ
        // (83 5C) is no backslash before the closing quote.
        {"p \"\x83\x5C\" \x83\x5C\"x y\" \x83\x5C\\\\\"", "p", {"\x83\x5C", "\x83\x5Cx y", "\x83\x5C\\"}, "100", true},
        // The same bytes on a single-byte code page.
        {"p \"\x83\x5C\" x", "p", {"\x83\" x"}, "1"},
        // A lead byte that ends the line stands alone. What lies after the
        // line's end must stay unread: a split that took the lead byte and
        // the end together would go on into " b".
        {std::string("p a\x81\0 b", 7), "p", {"a\x81"}, "0", true},
        {std::string("p \"a\x81\0 b", 8), "p", {"a\x81"}, "1", true},
    };
    for (const auto& c : cases) {
        ArgList args;
        ASSERT_TRUE(split_command_line(c.line.c_str(), c.shift_jis ? SHIFT_JIS : SINGLE_BYTE, args)) << c.line;
        ASSERT_GE(args.size(), 1u) << c.line;
        EXPECT_EQ(args.text(0), c.program) << c.line;
        EXPECT_EQ(texts(args, 1), c.args) << c.line;
        std::string quoted;
        for (std::size_t i = 1; i < args.size(); ++i) quoted += args.began_with_quote(i) ? '1' : '0';
        EXPECT_EQ(quoted, c.quoted) << c.line;
        EXPECT_EQ(args.argv()[args.size()], nullptr) << c.line;
    }
}

// The platform's directory search, over a temporary directory that stands
// for the current directory and for the root of every drive. '\' and '/'
// separate directories, as they do on Windows, except where a '\' is the
// second byte of a two-byte character; in the last component '*' matches any
// run of characters and '?' one character, A-Z counting as a-z.
struct TempDirSearch {
    std::string root;
    const CodePage* code_page;
    std::vector<std::string> patterns;  // every pattern searched, in order
};

bool lead_at(const char* p, const CodePage& cp) {
    return cp.is_lead_byte != nullptr && p[1] != '\0' && cp.is_lead_byte(static_cast<unsigned char>(*p));
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool wildcard_match(const char* pattern, const char* name, const CodePage& cp) {
    if (*pattern == '\0') return *name == '\0';
    if (*pattern == '*') {
        for (const char* rest = name;; rest += lead_at(rest, cp) ? 2 : 1) {
            if (wildcard_match(pattern + 1, rest, cp)) return true;
            if (*rest == '\0') return false;
        }
    }
    if (*name == '\0') return false;
    const std::size_t name_step = lead_at(name, cp) ? 2 : 1;
    if (*pattern == '?') return wildcard_match(pattern + 1, name + name_step, cp);
    const std::size_t step = lead_at(pattern, cp) ? 2 : 1;
    if (step != name_step) return false;
    for (std::size_t i = 0; i < step; ++i) {
        if (step == 1 ? fold(pattern[i]) != fold(name[i]) : pattern[i] != name[i]) return false;
    }
    return wildcard_match(pattern + step, name + step, cp);
}

bool find_in_temp_dir(void* context, const char* pattern, ArgList& names) {
    auto& search = *static_cast<TempDirSearch*>(context);
    search.patterns.emplace_back(pattern);
    const char* p = pattern;
    if (p[0] != '\0' && p[1] == ':') p += 2;  // any drive: the same root
    std::string path;
    for (; *p != '\0'; ++p) {
        if (lead_at(p, *search.code_page)) {
            path += *p++;
            path += *p;
        } else {
            path += *p == '\\' ? '/' : *p;
        }
    }
    const std::size_t slash = path.rfind('/');
    const std::string dir = search.root + "/" + (slash == std::string::npos ? "" : path.substr(0, slash));
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return true;
    while (const dirent* e = ::readdir(d)) {
        if (wildcard_match(last.c_str(), e->d_name, *search.code_page) && !names.push(e->d_name)) {
            ::closedir(d);
            return false;
        }
    }
    ::closedir(d);
    return true;
}

class ExpandPatterns : public ::testing::Test {
protected:
    TempDir dir;
    TempDirSearch search{dir.path().string(), &SINGLE_BYTE, {}};

    void put(const std::string& name) const { write_file(dir.file(name), "x"); }
    void mkdir(const std::string& name) const { ASSERT_EQ(::mkdir(dir.file(name).c_str(), 0755), 0); }

    // The arguments after the program name, from a whole command line.
    std::vector<std::string> expand(const std::string& line) {
        ArgList split, expanded;
        EXPECT_TRUE(split_command_line(line.c_str(), *search.code_page, split));
        EXPECT_TRUE(expand_patterns(split, DirectorySearch{find_in_temp_dir, &search}, *search.code_page, expanded));
        EXPECT_EQ(expanded.argv()[expanded.size()], nullptr);
        if (split.size() > 0 && expanded.size() > 0) {
            EXPECT_STREQ(expanded.text(0), split.text(0));  // the program name, never expanded
        }
        return texts(expanded, 1);
    }
};

using Args = std::vector<std::string>;

TEST_F(ExpandPatterns, Table) {
    for (const char* f : {"_x.nes", "a.NES", "B.nes", ".hidden.nes", "c.txt", "out1.bin", "out2.bin", "ab:cd"}) put(f);
    mkdir("roms");
    put("roms/a.nes");
    put("roms/b.nes");
    mkdir("sub.nes");
    struct Case {
        std::string line;
        Args args;
    };
    const Case cases[] = {
        // A-Z count as a-z, bytes compare unsigned; hidden entries and
        // sub-directories are matches like any other.
        {"p *.nes", {".hidden.nes", "_x.nes", "a.NES", "B.nes", "sub.nes"}},
        {"p *", {".hidden.nes", "_x.nes", "a.NES", "ab:cd", "B.nes", "c.txt", "out1.bin", "out2.bin", "roms",
                 "sub.nes"}},
        // The directory part stands in front of every match, as written.
        {R"(p roms\*.nes)", {R"(roms\a.nes)", R"(roms\b.nes)"}},
        {"p ./roms/?.NES", {"./roms/a.nes", "./roms/b.nes"}},
        {R"(p C:\roms\b*)", {R"(C:\roms\b.nes)"}},
        {"p c:*.txt", {"c:c.txt"}},
        {R"(p C:roms/a*)", {"C:roms/a.nes"}},
        // A ':' that is no drive letter's keeps the pattern as written; one
        // that stands before a later separator does not.
        {"p ab:c*", {"ab:c*"}},
        {R"(p roms\ab:c*)", {R"(roms\ab:c*)"}},
        {R"(p x:roms\a*)", {R"(x:roms\a.nes)"}},
        // No match, and only "." and "..", leave the pattern as written.
        {"p *.xyz", {"*.xyz"}},
        {R"(p roms\.*)", {R"(roms\.*)"}},
        // A leading quote stops the expansion, a later one does not.
        {R"(p "*.nes" "roms"\*.nes roms/"*.nes")", {"*.nes", R"(roms\*.nes)", "roms/a.nes", "roms/b.nes"}},
        // Every argument stays in its place; option values are expanded too;
        // the program name never is.
        {"*.txt -o out*.bin b.nes *.txt", {"-o", "out1.bin", "out2.bin", "b.nes", "c.txt"}},
        {"p -b *.txt -x", {"-b", "c.txt", "-x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(expand(c.line), c.args) << c.line;
}

TEST_F(ExpandPatterns, OnlyPatternsAreSearched) {
    put("a.txt");
    EXPECT_EQ(expand(R"(p a.txt "*.txt" ab:c* x\y *.txt)"), (Args{"a.txt", "*.txt", "ab:c*", R"(x\y)", "a.txt"}));
    EXPECT_EQ(search.patterns, Args{"*.txt"});
}

// A code page of ASCII and Latin-1 (as 1252 is for these characters): what
// it lacks converts to nothing.
std::size_t latin1(void*, const char16_t* units, std::size_t count, char* out) {
    if (count != 1 || units[0] > 0xFF) return 0;
    out[0] = static_cast<char>(units[0]);
    return 1;
}

// The wide line taken into the code page: an argument holding a character
// it lacks is marked and keeps a '?' in its place, which is never expanded.
TEST_F(ExpandPatterns, CharactersTheCodePageLacksAreMarkedNeverExpanded) {
    put("ab.nes");
    put("a.nes");
    ArgList split, expanded;
    // p 日本.nes "x y" é.nes 𝄞? -o ā.bin a*.nes
    const std::u16string line = u"p \u65E5\u672C.nes \"x y\" \u00E9.nes \U0001D11E? -o \u0101.bin a*.nes";
    ASSERT_TRUE(split_wide_command_line(line.c_str(), {latin1, nullptr}, SINGLE_BYTE, split));
    ASSERT_TRUE(expand_patterns(split, DirectorySearch{find_in_temp_dir, &search}, SINGLE_BYTE, expanded));
    EXPECT_EQ(texts(expanded, 1), (Args{"??.nes", "x y", "\xE9.nes", "??", "-o", "?.bin", "a.nes", "ab.nes"}));
    std::string marks;
    for (std::size_t i = 1; i < expanded.size(); ++i) marks += expanded.unrepresentable(i) ? '1' : '0';
    EXPECT_EQ(marks, "10010100");
    EXPECT_EQ(search.patterns, Args{"a*.nes"});
}

// A match whose name the code page lacks is marked as the search takes it
// into the code page, and keeps its mark through the sort.
TEST(ExpandPatternsMarks, MatchesKeepTheirMarks) {
    const auto search = [](void*, const char*, ArgList& names) {
        const Narrowing narrowing{latin1, nullptr};
        return push_narrowed(names, u"c.txt", narrowing) && push_narrowed(names, u"\u65E5\u672C.txt", narrowing) &&
               push_narrowed(names, u"b.txt", narrowing);
    };
    ArgList split, expanded;
    ASSERT_TRUE(split_command_line("p x\\*.txt", SINGLE_BYTE, split));
    ASSERT_TRUE(expand_patterns(split, DirectorySearch{search, nullptr}, SINGLE_BYTE, expanded));
    EXPECT_EQ(texts(expanded, 1), (Args{"x\\??.txt", "x\\b.txt", "x\\c.txt"}));
    ASSERT_EQ(expanded.size(), 4u);
    EXPECT_TRUE(expanded.unrepresentable(1));
    EXPECT_FALSE(expanded.unrepresentable(2));
    EXPECT_FALSE(expanded.unrepresentable(3));
}

TEST_F(ExpandPatterns, ShiftJisNamesAreTakenByWholeCharacters) {
    search.code_page = &SHIFT_JIS;
    // ソ (83 5C) and 表 (95 5C) end in the byte of '\', ポ (83 7C) in that of '|'.
    mkdir("\x83\x5C");
    put("\x83\x5C/a.nes");
    put("\x95\x5C" "1.nes");
    put("\x95\x5C" "2.nes");
    put("\x83\x7C.nes");
    EXPECT_EQ(expand("p \x83\x5C\\*.nes"), Args{"\x83\x5C\\a.nes"});
    EXPECT_EQ(expand("p \x95\x5C*.nes"), (Args{"\x95\x5C" "1.nes", "\x95\x5C" "2.nes"}));
    EXPECT_EQ(expand("p \x83\x7C*"), Args{"\x83\x7C.nes"});
    EXPECT_EQ(expand("p \"\x83\x5C\"\\*.nes"), Args{"\x83\x5C\\*.nes"});  // quoted: as written
}

TEST_F(ExpandPatterns, ShiftJisOrder) {
    search.code_page = &SHIFT_JIS;
    // Single bytes (ASCII and half-width ｱ B1) come before every two-byte
    // character; those compare as one value each, after lower case, so that
    // Ａ (82 60) < ｂ (82 82) < Ｃ (82 62) and ア (83 41, whose second byte is
    // no 'A') < ソ (83 5C) < ポ (83 7C).
    mkdir("o");
    const Args names = {"z.nes",         "~.nes",         "\xB1.nes",      "\x82\x60.nes", "\x82\x82.nes",
                        "\x82\x62.nes",  "\x83\x41.nes",  "\x83\x5C.nes",  "\x83\x7C.nes"};
    for (const auto& n : names) put("o/" + n);
    Args want;
    for (const auto& n : names) want.push_back("o\\" + n);
    EXPECT_EQ(expand(R"(p o\*)"), want);
}

// Names that Windows maps to a device in every directory, which the
// Windows build never opens: the last component up to its first dot or
// colon, spaces before that cut off, one of the reserved names in any case.
TEST(WindowsDeviceNames, Table) {
    const std::pair<std::string, bool> cases[] = {
        {"CON", true}, {"con", true}, {"nul.txt", true}, {"NUL .bin", true}, {"Aux.tar.gz", true},
        {"sub\\prn", true}, {"a/b/LPT9", true}, {"C:CON", true}, {"conin$", true}, {"CONOUT$", true},
        {"COM0", true}, {"com\xB9", true}, {"LPT\xB3.txt", true},
        // A colon after the name names a stream of the device, or nothing.
        {"CON:", true}, {"nul:", true}, {"COM1:x", true}, {"lpt2:.txt", true}, {"sub\\aux:", true},
        // Other names: longer, shorter, other digits, the reserved name
        // only as a stream or inside a longer name.
        {"CONX", false}, {"CO", false}, {"COM", false}, {"COM10", false}, {"COMa", false}, {"xNUL", false},
        {"CON x", false}, {"NULL.txt", false}, {"ab:CON", false}, {"CON\\x", false}, {"", false},
        {"COM\xB4", false}, {"sub\\", false},
    };
    for (const auto& [name, device] : cases) EXPECT_EQ(is_windows_device_name(name.c_str()), device) << name;
}

}  // namespace
