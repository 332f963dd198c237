/*
 * Turns the argument vector into a ParsedList without opening any file. One loop sorts each
 * argument into path, long option or cluster of short options; both option forms then share
 * takes_value, option_value and apply, so they behave alike. Parsing stops at the first bad option
 * and at help or version, while faults of the line as a whole are judged after the loop. The paths
 * in the result point into the arguments, which must therefore outlive it; the error text is a
 * copy.
 */
#include "options.hpp"

#include <cstring>
#include <string_view>

namespace dudozivo {
namespace {

enum class Option { base, offset, extract, force, json, check, max_size, help, version, unknown };

struct LongOption {
    const char* name;
    Option option;
};

// A new option needs its enumerator, a row here and a case in apply, and must also be named in
// takes_value if it has a value.
constexpr LongOption LONG_OPTIONS[] = {
    {"base", Option::base},   {"offset", Option::offset}, {"extract", Option::extract},
    {"force", Option::force}, {"json", Option::json},     {"check", Option::check},
    {"max-size", Option::max_size}, {"help", Option::help}, {"version", Option::version},
};

// Four options have a letter. The others, --offset and --version among them, can be given only in
// their long form.
Option short_option(char c) {
    switch (c) {
        case 'b': return Option::base;
        case 'x': return Option::extract;
        case 'f': return Option::force;
        case 'h': return Option::help;
        default: return Option::unknown;
    }
}

// Must agree with apply, which hands the value to the number parsers without a null test.
bool takes_value(Option o) {
    return o == Option::base || o == Option::offset || o == Option::extract || o == Option::max_size;
}

// Marks the parse as a usage error with the text: before, then the first
// `quoted_len` bytes of `quoted` (all of it for npos) in single quotes, then after.
ParsedList& failed(ParsedList& parsed, const char* before, const char* quoted,
                   std::size_t quoted_len = std::string::npos, const char* after = "") {
    parsed.action = ListAction::usage_error;
    parsed.error = before;
    if (quoted != nullptr) {
        const std::string_view q(quoted);
        parsed.error += '\'';
        parsed.error += q.substr(0, quoted_len);
        parsed.error += '\'';
    }
    parsed.error += after;
    return parsed;
}

// Applies one option with its value (null for those without); false after
// a usage error.
bool apply(ParsedList& parsed, Option option, const char* value) {
    // A repeated option overwrites the earlier value, so "-b A -b B" uses B.
    ListOptions& o = parsed.options;
    switch (option) {
        case Option::base: o.base_path = value; break;
        case Option::offset:
            // parse_offset writes its result only on success, so offset_given is never set beside
            // a refused value.
            if (!parse_offset(value, &o.offset)) {
                failed(parsed, "invalid offset ", value);
                return false;
            }
            o.offset_given = true;
            break;
        case Option::extract: o.extract_dir = value; break;
        case Option::force: o.force = true; break;
        case Option::json: o.json = true; break;
        case Option::check: o.check = true; break;
        case Option::max_size:
            if (!parse_size(value, &o.max_size)) {
                failed(parsed, "invalid size ", value);
                return false;
            }
            o.max_size_given = true;
            break;
        case Option::help: parsed.action = ListAction::help; break;
        case Option::version: parsed.action = ListAction::version; break;
        case Option::unknown: break;
    }
    return true;
}

// The value of an option that takes one: the given inline part when there
// is one, else the next argument (stepping over it). Null when missing.
const char* option_value(std::span<const char* const> args, std::size_t& i, const char* inline_part) {
    // An inline part counts even when empty: "--offset=" arrives as an empty string and is refused
    // as an invalid offset, not as a missing one.
    if (inline_part != nullptr) return inline_part;
    // The next argument is taken whatever it looks like, so "-b -f" names a base file called "-f".
    if (i + 1 < args.size()) return args[++i];
    return nullptr;
}

}  // namespace

bool parse_offset(const char* text, std::uint64_t* value) {
    unsigned base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    // Refuses an empty text and also a bare "0x", whose prefix has just been skipped.
    if (*text == '\0') return false;
    std::uint64_t v = 0;
    for (; *text != '\0'; ++text) {
        const char c = *text;
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        // Tests for overflow before multiplying. In decimal, 1844674407370955161 followed by 5
        // gives exactly UINT64_MAX and passes; followed by 6, the quotient drops to
        // 1844674407370955160 and the number is refused.
        if (v > (UINT64_MAX - digit) / base) return false;
        v = v * base + digit;
    }
    *value = v;
    return true;
}

bool parse_size(const char* text, std::uint64_t* value) {
    std::uint64_t v = 0;
    const char* c = text;
    for (; *c >= '0' && *c <= '9'; ++c) {
        const auto digit = static_cast<unsigned>(*c - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    // At least one digit must stand before the suffix, so "K" alone is refused.
    if (c == text) return false;
    unsigned shift = 0;
    switch (*c) {
        case '\0': break;
        case 'K': case 'k': shift = 10; ++c; break;
        case 'M': case 'm': shift = 20; ++c; break;
        case 'G': case 'g': shift = 30; ++c; break;
        default: return false;
    }
    // Nothing may follow the suffix, so "1KB" fails. The second test keeps the shift from losing
    // high bits: with G the largest number is 17179869183. "32M" gives 32 << 20, or 33554432.
    if (*c != '\0' || v > (UINT64_MAX >> shift)) return false;
    *value = v << shift;
    return true;
}

ParsedList parse_list_options(std::span<const char* const> args) {
    ParsedList parsed;
    // Remembered instead of reported at once, so that a later --help or a bad option takes
    // precedence. Further paths are dropped, since one is enough for the error.
    const char* second_image = nullptr;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const char* arg = args[i];
        if (options_ended || arg[0] != '-' || arg[1] == '\0') {
            // A lone "-" is a path like any other; no stream is read.
            if (parsed.options.image_path == nullptr) {
                parsed.options.image_path = arg;
            } else if (second_image == nullptr) {
                second_image = arg;
            }
            continue;
        }
        // Must come before the long-option branch, which would look up an empty name and call it
        // unknown.
        if (std::strcmp(arg, "--") == 0) {
            options_ended = true;
            continue;
        }
        if (arg[1] == '-') {
            const char* name = arg + 2;
            const char* eq = std::strchr(name, '=');
            const std::size_t len = eq ? static_cast<std::size_t>(eq - name) : std::strlen(name);
            const LongOption* found = nullptr;
            for (const auto& l : LONG_OPTIONS) {
                // The lengths must match too, so abbreviations such as "--off" are not accepted.
                // For "--offset=0x10" the six bytes before the equals sign are compared.
                if (std::strlen(l.name) == len && std::strncmp(l.name, name, len) == 0) found = &l;
            }
            // len + 2 covers the two dashes and leaves out the value: "--bogus=3" is quoted as
            // '--bogus'.
            if (found == nullptr) return failed(parsed, "unknown option ", arg, len + 2);
            const char* value = nullptr;
            if (takes_value(found->option)) {
                value = option_value(args, i, eq ? eq + 1 : nullptr);
                if (value == nullptr) return failed(parsed, "option ", arg, std::string::npos, " needs a value");
            } else if (eq != nullptr) {
                return failed(parsed, "option ", arg, len + 2, " takes no value");
            }
            if (!apply(parsed, found->option, value)) return parsed;
        } else {
            // A cluster of short options: one that takes a value takes the
            // rest of the cluster, or else the next argument.
            for (const char* c = arg + 1; *c != '\0'; ++c) {
                const Option option = short_option(*c);
                const char spelled[3] = {'-', *c, '\0'};
                if (option == Option::unknown) return failed(parsed, "unknown option ", spelled);
                const char* value = nullptr;
                if (takes_value(option)) {
                    // In "-fx DIR" nothing follows the x, so DIR is taken; in "-xDIR" the rest of
                    // the cluster is the value.
                    value = option_value(args, i, c[1] != '\0' ? c + 1 : nullptr);
                    if (value == nullptr) return failed(parsed, "option ", spelled, std::string::npos, " needs a value");
                }
                if (!apply(parsed, option, value)) return parsed;
                // After a value the rest of the cluster is already used up, and help ends the
                // parse, so in "-hz" the z is not looked at.
                if (value != nullptr || parsed.action != ListAction::run) break;
            }
        }
        // Returns before the checks below, so --help works without an image.
        if (parsed.action != ListAction::run) return parsed;
    }
    if (parsed.options.image_path == nullptr) return failed(parsed, "no image given", nullptr);
    if (second_image != nullptr) return failed(parsed, "one image at a time; ", second_image, std::string::npos, " is one too many");
    // Tests the flag and not the number, because 0 is a valid offset.
    if (parsed.options.base_path != nullptr && parsed.options.offset_given) {
        return failed(parsed, "-b and --offset cannot be used together", nullptr);
    }
    return parsed;
}

}  // namespace dudozivo
