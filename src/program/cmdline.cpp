#include "cmdline.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace dudozivo {
namespace {

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether the byte at p starts a two-byte character: a lead byte with a
// second byte after it. A lead byte that ends the string stands alone.
bool starts_double(const char* p, const CodePage& code_page) {
    return code_page.is_lead_byte != nullptr && p[1] != '\0' &&
           code_page.is_lead_byte(static_cast<unsigned char>(p[0]));
}

// The next character of a name as a value for the ordering: a single byte
// with A-Z counted as a-z, or a two-byte character in its lower-case form,
// counted above every single byte.
unsigned next_order_value(const char*& p, const CodePage& code_page) {
    if (starts_double(p, code_page)) {
        unsigned c = static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]);
        p += 2;
        if (code_page.to_lower_double != nullptr) c = code_page.to_lower_double(c) & 0xFFFFu;
        return 0x100u + c;
    }
    const unsigned c = static_cast<unsigned char>(*p++);
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

bool name_before(const char* a, const char* b, const CodePage& code_page) {
    const char* p = a;
    const char* q = b;
    while (*p != '\0' && *q != '\0') {
        const unsigned x = next_order_value(p, code_page);
        const unsigned y = next_order_value(q, code_page);
        if (x != y) return x < y;
    }
    if (*p != '\0' || *q != '\0') return *p == '\0';
    // Equal but for case: the raw bytes decide, so the order never depends
    // on the order the search returned them in.
    return std::strcmp(a, b) < 0;
}

// The length of the directory part that stands in front of every match of
// a pattern: up to and including the last '\', '/' or ':' before the first
// '*' or '?'. False when the argument is no pattern, or when that last
// separator is a ':' other than a drive letter's (the argument's second
// character).
bool pattern_prefix(const char* arg, const CodePage& code_page, std::size_t* prefix) {
    const char* last_separator = nullptr;
    for (const char* p = arg; *p != '\0'; ++p) {
        if (*p == '*' || *p == '?') {
            if (last_separator != nullptr && *last_separator == ':' && last_separator != arg + 1) return false;
            *prefix = last_separator == nullptr ? 0 : static_cast<std::size_t>(last_separator - arg + 1);
            return true;
        }
        if (*p == '\\' || *p == '/' || *p == ':') {
            last_separator = p;
        } else if (starts_double(p, code_page)) {
            ++p;  // a second byte is never a wildcard or a separator
        }
    }
    return false;
}

bool is_dot_entry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Appends the matches of one pattern to expanded, or the pattern itself when
// there are none.
bool expand_one(const char* arg, std::size_t prefix, const DirectorySearch& search, const CodePage& code_page,
                ArgList& expanded) {
    ArgList found;
    if (!search.find(search.context, arg, found)) return false;
    std::size_t count = 0;
    Owned<std::size_t> order(static_cast<std::size_t*>(std::malloc((found.size() + 1) * sizeof(std::size_t))));
    if (!order) return false;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!is_dot_entry(found.text(i))) order.get()[count++] = i;
    }
    if (count == 0) return expanded.push(arg);
    std::sort(order.get(), order.get() + count, [&](std::size_t a, std::size_t b) {
        return name_before(found.text(a), found.text(b), code_page);
    });
    const std::string_view directory(arg, prefix);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = order.get()[i];
        if (!expanded.push(directory, found.text(at), false, found.unrepresentable(at))) return false;
    }
    return true;
}

}  // namespace

ArgList::~ArgList() {
    for (std::size_t i = 0; i < count_; ++i) std::free(texts_[i]);
    std::free(texts_);
    std::free(quoted_);
    std::free(lossy_);
}

const char* const* ArgList::argv() const {
    static const char* const none[1] = {nullptr};
    return texts_ != nullptr ? texts_ : none;
}

bool ArgList::push(std::string_view head, std::string_view tail, bool began_with_quote, bool unrepresentable) {
    if (count_ == capacity_) {
        const std::size_t capacity = capacity_ == 0 ? 8 : capacity_ * 2;
        auto* texts = static_cast<char**>(std::realloc(texts_, (capacity + 1) * sizeof(char*)));
        if (texts == nullptr) return false;
        texts_ = texts;
        auto* quoted = static_cast<bool*>(std::realloc(quoted_, capacity * sizeof(bool)));
        if (quoted == nullptr) return false;
        quoted_ = quoted;
        auto* lossy = static_cast<bool*>(std::realloc(lossy_, capacity * sizeof(bool)));
        if (lossy == nullptr) return false;
        lossy_ = lossy;
        capacity_ = capacity;
    }
    auto* text = static_cast<char*>(std::malloc(head.size() + tail.size() + 1));
    if (text == nullptr) return false;
    if (!head.empty()) std::memcpy(text, head.data(), head.size());
    if (!tail.empty()) std::memcpy(text + head.size(), tail.data(), tail.size());
    text[head.size() + tail.size()] = '\0';
    texts_[count_] = text;
    quoted_[count_] = began_with_quote;
    lossy_[count_] = unrepresentable;
    ++count_;
    texts_[count_] = nullptr;
    return true;
}

bool split_command_line(const char* line, const CodePage& code_page, ArgList& args, const bool* lost) {
    // No argument is longer than the line it comes from.
    Owned<char> buffer(static_cast<char*>(std::malloc(std::strlen(line) + 1)));
    if (!buffer) return false;
    char* const out = buffer.get();
    const char* p = line;

    // The program name: quotes open and close a stretch that may hold
    // blanks, and are removed; backslashes are plain characters.
    std::size_t n = 0;
    bool in_quotes = false;
    const bool name_quoted = *p == '"';
    bool lossy = false;
    const auto take = [&](const char* at) {
        if (lost != nullptr && lost[at - line]) lossy = true;
        out[n++] = *at;
    };
    while (*p != '\0' && (in_quotes || !is_blank(*p))) {
        if (*p == '"') {
            in_quotes = !in_quotes;
            ++p;
            continue;
        }
        if (starts_double(p, code_page)) take(p++);
        take(p++);
    }
    if (!args.push(std::string_view(out, n), {}, name_quoted, lossy)) return false;

    for (;;) {
        while (is_blank(*p)) ++p;
        if (*p == '\0') return true;
        const bool began_with_quote = *p == '"';
        n = 0;
        in_quotes = false;
        lossy = false;
        for (;;) {
            std::size_t backslashes = 0;
            while (*p == '\\') {
                ++backslashes;
                ++p;
            }
            bool copy = true;
            if (*p == '"') {
                if (backslashes % 2 == 0) {
                    if (in_quotes && p[1] == '"') {
                        ++p;  // "" inside a quoted stretch: one literal quote
                    } else {
                        copy = false;
                        in_quotes = !in_quotes;
                    }
                }
                backslashes /= 2;
            }
            while (backslashes > 0) {
                out[n++] = '\\';
                --backslashes;
            }
            if (*p == '\0' || (!in_quotes && is_blank(*p))) break;
            if (copy) {
                if (starts_double(p, code_page)) take(p++);
                take(p);
            }
            ++p;
        }
        if (!args.push(std::string_view(out, n), {}, began_with_quote, lossy)) return false;
    }
}

namespace {

// The wide text of `units` units taken into the code page: out gets the
// bytes (at most 8 for a unit), lost[i] tells that out[i] is a '?' for a
// character the code page lacks. Returns the count of bytes.
std::size_t narrow_into(const char16_t* text, std::size_t units, const Narrowing& narrowing, char* out, bool* lost) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < units;) {
        const bool pair = i + 1 < units && text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 &&
                          text[i + 1] <= 0xDFFF;
        const std::size_t count = pair ? 2 : 1;
        char bytes[8];
        std::size_t got = narrowing.convert(narrowing.context, text + i, count, bytes);
        // A NUL would end the argument early; the code page lacks it as well.
        if (got > 8 || (got > 0 && std::memchr(bytes, '\0', got) != nullptr)) got = 0;
        if (got == 0) {
            out[n] = '?';
            lost[n++] = true;
        } else {
            for (std::size_t k = 0; k < got; ++k) {
                out[n] = bytes[k];
                lost[n++] = false;
            }
        }
        i += count;
    }
    return n;
}

std::size_t length_of(const char16_t* text) {
    std::size_t units = 0;
    while (text[units] != 0) ++units;
    return units;
}

}  // namespace

bool split_wide_command_line(const char16_t* line, const Narrowing& narrowing, const CodePage& code_page,
                             ArgList& args) {
    const std::size_t units = length_of(line);
    const std::size_t room = units * 8 + 1;
    Owned<char> text(static_cast<char*>(std::malloc(room)));
    Owned<bool> lost(static_cast<bool*>(std::malloc(room * sizeof(bool))));
    if (!text || !lost) return false;
    const std::size_t n = narrow_into(line, units, narrowing, text.get(), lost.get());
    text.get()[n] = '\0';
    lost.get()[n] = false;
    return split_command_line(text.get(), code_page, args, lost.get());
}

bool push_narrowed(ArgList& args, const char16_t* text, const Narrowing& narrowing) {
    const std::size_t units = length_of(text);
    Owned<char> bytes(static_cast<char*>(std::malloc(units * 8 + 1)));
    Owned<bool> lost(static_cast<bool*>(std::malloc((units * 8 + 1) * sizeof(bool))));
    if (!bytes || !lost) return false;
    const std::size_t n = narrow_into(text, units, narrowing, bytes.get(), lost.get());
    const bool lossy = std::find(lost.get(), lost.get() + n, true) != lost.get() + n;
    return args.push(std::string_view(bytes.get(), n), {}, false, lossy);
}

bool expand_patterns(const ArgList& args, const DirectorySearch& search, const CodePage& code_page,
                     ArgList& expanded) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const char* arg = args.text(i);
        std::size_t prefix = 0;
        const bool pattern = i > 0 && !args.began_with_quote(i) && !args.unrepresentable(i) &&
                             pattern_prefix(arg, code_page, &prefix);
        if (pattern) {
            if (!expand_one(arg, prefix, search, code_page, expanded)) return false;
        } else if (!expanded.push(arg, {}, args.began_with_quote(i), args.unrepresentable(i))) {
            return false;
        }
    }
    return true;
}

}  // namespace dudozivo
