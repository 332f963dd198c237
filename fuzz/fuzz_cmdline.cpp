// Windows command-line splitting and pattern expansion (cmdline.hpp) on
// arbitrary command lines, against a fake directory.
//
// Input: one byte of flags (bit 0: a two-byte code page, Shift-JIS-like,
// instead of a single-byte one), then the fake directory's names separated
// by '\n' up to the first zero byte (at most 16, empty ones left out; "."
// and ".." may be among them), then the command line up to the next zero
// byte, handed over in a heap block of exactly its length.
//
// The fake search returns every name of the directory for any pattern.
//
// Properties:
// - splitting gives at least the program name, and never more arguments or
//   bytes than the line holds;
// - expansion keeps the program name, and the output stays bounded: at most
//   one entry per argument, or one per directory name for a pattern;
// - every argument that comes out of a pattern is the pattern's directory
//   part followed by a name of the directory (not "." or "..");
// - exactly the arguments that must expand do (unquoted, holding '*' or
//   '?', no ':' before the pattern but a drive letter's, the directory not
//   empty), each into all the directory's names, on a single-byte code page
//   in ascending order with A-Z counted as a-z; every other argument stays
//   as it was.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "program/cmdline.hpp"
#include "fuzz_check.hpp"

namespace {

using dudozivo::ArgList;

struct FakeDirectory {
    std::vector<std::string> names;
};

bool fake_find(void* context, const char* pattern, ArgList& names) {
    const auto* dir = static_cast<const FakeDirectory*>(context);
    FUZZ_CHECK(std::strchr(pattern, '*') != nullptr || std::strchr(pattern, '?') != nullptr);
    for (const auto& n : dir->names) {
        if (!names.push(n)) return false;
    }
    return true;
}

bool shift_jis_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
unsigned shift_jis_lower(unsigned c) { return c >= 0x8260 && c <= 0x8279 ? c + 0x21 : c; }  // full-width A-Z

std::string folded(const std::string& s) {
    std::string out = s;
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Byte-wise unsigned comparison of the folded names.
bool folded_not_after(const std::string& a, const std::string& b) {
    const std::string x = folded(a), y = folded(b);
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
        return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
    }) || x == y;
}

// Whether an unquoted argument is expanded, and the length of the part in
// front of every match: up to and including the last '\', '/' or ':'
// before the first '*' or '?', searched by whole characters. An argument
// whose last such separator is a ':' other than the second byte stays.
bool model_pattern(const std::string& arg, const dudozivo::CodePage& code_page, std::size_t* prefix) {
    std::size_t last = std::string::npos;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        const char c = arg[i];
        if (c == '*' || c == '?') {
            if (last != std::string::npos && arg[last] == ':' && last != 1) return false;
            *prefix = last == std::string::npos ? 0 : last + 1;
            return true;
        }
        if (c == '\\' || c == '/' || c == ':') {
            last = i;
        } else if (code_page.is_lead_byte && i + 1 < arg.size() && code_page.is_lead_byte(static_cast<unsigned char>(c))) {
            ++i;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool double_byte = data[0] & 1;
    const char* p = reinterpret_cast<const char*>(data + 1);
    const char* end = reinterpret_cast<const char*>(data + size);

    FakeDirectory dir;
    const char* list_end = static_cast<const char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
    if (list_end == nullptr) return 0;
    for (const char* q = p; q < list_end && dir.names.size() < 16;) {
        const char* nl = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(list_end - q)));
        const char* stop = nl ? nl : list_end;
        if (stop > q) dir.names.emplace_back(q, stop);
        q = stop + 1;
    }
    p = list_end + 1;
    const char* line_end = static_cast<const char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
    const std::size_t line_len = static_cast<std::size_t>((line_end ? line_end : end) - p);
    const auto line = std::make_unique<char[]>(line_len + 1);
    std::memcpy(line.get(), p, line_len);
    line[line_len] = '\0';

    dudozivo::CodePage code_page;
    if (double_byte) {
        code_page.is_lead_byte = shift_jis_lead;
        code_page.to_lower_double = shift_jis_lower;
    }

    ArgList args;
    FUZZ_CHECK(dudozivo::split_command_line(line.get(), code_page, args));
    FUZZ_CHECK(args.size() >= 1 && args.size() <= line_len + 1);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < args.size(); ++i) bytes += std::strlen(args.text(i));
    FUZZ_CHECK(bytes <= line_len);
    FUZZ_CHECK(args.argv()[args.size()] == nullptr);

    ArgList expanded;
    const dudozivo::DirectorySearch search{fake_find, &dir};
    FUZZ_CHECK(dudozivo::expand_patterns(args, search, code_page, expanded));
    FUZZ_CHECK(expanded.argv()[expanded.size()] == nullptr);
    FUZZ_CHECK(expanded.size() >= 1 && std::strcmp(expanded.text(0), args.text(0)) == 0);

    std::vector<std::string> matches;  // the names a pattern expands into
    for (const auto& n : dir.names) {
        if (n != "." && n != "..") matches.push_back(n);
    }
    std::vector<std::string> sorted_matches = matches;
    std::sort(sorted_matches.begin(), sorted_matches.end());

    std::size_t j = 1;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string arg = args.text(i);
        std::size_t prefix = 0;
        FUZZ_CHECK(j < expanded.size());
        if (args.began_with_quote(i) || !model_pattern(arg, code_page, &prefix) || matches.empty()) {
            FUZZ_CHECK(expanded.text(j++) == arg);
            continue;
        }
        FUZZ_CHECK(j + matches.size() <= expanded.size());
        std::vector<std::string> got;
        for (std::size_t k = 0; k < matches.size(); ++k, ++j) {
            const std::string out = expanded.text(j);
            FUZZ_CHECK(out.compare(0, prefix, arg, 0, prefix) == 0);
            got.push_back(out.substr(prefix));
            // Two-byte characters order above single bytes; that order is
            // left to the unit tests.
            if (k > 0 && !double_byte) FUZZ_CHECK(folded_not_after(got[k - 1], got[k]));
        }
        std::sort(got.begin(), got.end());
        FUZZ_CHECK(got == sorted_matches);
    }
    FUZZ_CHECK(j == expanded.size());
    return 0;
}
