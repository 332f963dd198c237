// The argument vector of a Windows console program. Windows hands a program
// its command line as one string, with patterns such as *.nes unexpanded;
// these functions split that string the way the Microsoft C runtime does and
// expand its patterns. They touch no file system themselves: the directory
// search and the code page come in as callbacks, so every rule can be driven
// on any platform.
#pragma once

#include <cstddef>
#include <string_view>

namespace dudozivo {

// Arguments that own their bytes. Each text is zero-terminated; argv() lists
// them all followed by a null entry, the form a program's start-up receives.
class ArgList {
public:
    ArgList() = default;
    ~ArgList();
    ArgList(const ArgList&) = delete;
    ArgList& operator=(const ArgList&) = delete;

    std::size_t size() const { return count_; }
    const char* text(std::size_t i) const { return texts_[i]; }
    // Whether the argument's first character on the command line, before
    // quotes were removed, was a double quote.
    bool began_with_quote(std::size_t i) const { return quoted_[i]; }
    // Whether the argument stood for a character that the code page lacks,
    // which a '?' now takes the place of.
    bool unrepresentable(std::size_t i) const { return lossy_[i]; }
    const char* const* argv() const;

    // Appends head followed by tail as one argument. False when memory ran
    // out; the list is then unchanged.
    bool push(std::string_view head, std::string_view tail = {}, bool began_with_quote = false,
              bool unrepresentable = false);

private:
    char** texts_ = nullptr;  // count_ texts, then a null entry
    bool* quoted_ = nullptr;
    bool* lossy_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
};

// What the rules need to know of the code page of the command line and of
// the file names.
struct CodePage {
    // True for a byte that starts a two-byte character; null on a
    // single-byte code page.
    bool (*is_lead_byte)(unsigned char byte) = nullptr;
    // The platform's lower-case form of a two-byte character, its lead byte
    // in bits 8-15; null when it has none.
    unsigned (*to_lower_double)(unsigned character) = nullptr;
};

// The platform's directory search: appends to names every entry that
// matches the pattern, in the order found, "." and ".." included where the
// platform returns them (a name the code page cannot represent marked so);
// nothing when there is no match. False only when memory ran out.
struct DirectorySearch {
    bool (*find)(void* context, const char* pattern, ArgList& names) = nullptr;
    void* context = nullptr;
};

// Splits a command line into its arguments, the program name first.
// Arguments are separated by spaces and tabs; a double-quoted stretch
// belongs to one argument, and inside it "" gives one literal quote;
// backslashes are literal except before a double quote, where 2n of them
// give n and the quote acts as a quote, and 2n+1 give n and a literal quote.
// The program name knows quotes only. Two-byte characters are taken whole.
// With lost, lost[i] tells that byte i of the line is a '?' standing for a
// character the code page lacks: an argument holding such a byte is marked
// unrepresentable. False when memory ran out.
bool split_command_line(const char* line, const CodePage& code_page, ArgList& args, const bool* lost = nullptr);

// One character of a wide (UTF-16) command line in the code page: its bytes
// in out (at most 8), and their count; 0 when the code page has no such
// character (where a platform would put a '?' or a look-alike).
struct Narrowing {
    std::size_t (*convert)(void* context, const char16_t* units, std::size_t count, char* out) = nullptr;
    void* context = nullptr;
};

// Splits a wide command line as split_command_line does, after taking it
// into the code page a character at a time (a surrogate pair as one); a
// character that it lacks becomes a '?' in an argument marked
// unrepresentable. False when memory ran out.
bool split_wide_command_line(const char16_t* line, const Narrowing& narrowing, const CodePage& code_page,
                             ArgList& args);

// Appends the wide text (a file name that a directory search gave) taken
// into the code page the same way as one argument, marked unrepresentable
// when it holds a character the code page lacks. False when memory ran out.
bool push_narrowed(ArgList& args, const char16_t* text, const Narrowing& narrowing);

// Copies args to expanded: the program name (the first) as it is, and every
// other argument that holds '*' or '?' replaced by the names the search
// returns for it ("." and ".." left out), in ascending order, each behind
// the pattern's directory part. A pattern without matches, one that began
// with a double quote, and one whose directory part ends in a ':' other than
// a drive letter's stay as written, and so does an unrepresentable one,
// whose '?' nobody typed. False when memory ran out.
bool expand_patterns(const ArgList& args, const DirectorySearch& search, const CodePage& code_page,
                     ArgList& expanded);

// Windows only: the program's arguments, the program name first, from its
// raw command line, split and expanded by the rules above with the
// platform's directory search and code page. The line is taken as wide
// characters and turned into the ANSI code page without look-alikes, so a
// name that the code page cannot represent is marked, never another name.
// With expand false the arguments are split only. False when memory ran out.
bool arguments_from_command_line(ArgList& args, bool expand = true);

}  // namespace dudozivo
