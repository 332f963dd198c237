/*
 * Turns one entry at a time into a file of an already opened directory. extract_entry tests the
 * two fields apart, joins them, lets the platform judge the joined name and turns down later
 * entries of a taken name, all before it creates anything. Then it copies the data through
 * ImageBytes::run, closes the file, and removes it if writing or closing failed. The directory
 * handle does the work, while the prefix kept beside it serves the error lines.
 */
#include "extract.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kinds.hpp"
#include "output.hpp"

namespace dudozivo {

// The fields are tested before they are joined, so an extension of ".." is refused by itself.
// Bytes from 0x80 up pass; the unsigned cast keeps them from comparing as negative, below 0x20.
const char* unsafe_field_reason(const char* field, bool may_be_empty) {
    if (field[0] == '\0') return may_be_empty ? nullptr : "is empty";
    if (std::strcmp(field, ".") == 0 || std::strcmp(field, "..") == 0) return "is a directory name";
    for (const char* c = field; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '/' || byte == '\\') return "holds a path separator";
        if (byte < 0x20 || byte == 0x7F) return "holds a control byte";
    }
    return nullptr;
}

// The longest result fits FILE_NAME_SIZE with a byte to spare: each field gives up its zero byte,
// and the dot and one closing zero are added.
void entry_file_name(const char* name, const char* ext, char* out) {
    // Both fields hold a zero byte within them (the reader checked).
    const std::size_t name_len = std::strlen(name);
    std::memcpy(out, name, name_len);
    out[name_len] = '\0';
    if (ext[0] != '\0') {
        out[name_len] = '.';
        std::strcpy(out + name_len + 1, ext);
    }
}

void escape_field(const char* field, char* out) {
    for (const char* c = field; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '\\') {
            *out++ = '\\';
            *out++ = '\\';
        } else if (byte < 0x20 || byte == 0x7F) {
            // The size of 5 is four characters and a zero: byte 0x1F gives \x1F. Moving on by 4
            // lets the next write cover that zero.
            std::snprintf(out, 5, "\\x%02X", byte);
            out += 4;
        } else {
            *out++ = *c;
        }
    }
    *out = '\0';
}

std::string shown_file_name(const char* name, const char* ext) {
    char shown_name[ESCAPED_SIZE], shown_ext[ESCAPED_SIZE];
    escape_field(name, shown_name);
    escape_field(ext, shown_ext);
    std::string shown = shown_name;
    if (shown_ext[0] != '\0') shown.append(".").append(shown_ext);
    return shown;
}

ExtractionDirectory open_extraction_directory(const char* path, Problem* problem) {
    ExtractionDirectory directory;
    // An empty path does not reach the platform; errno is set by hand because the branch below
    // reports it.
    directory.dir = path[0] != '\0' ? platform::open_directory(path) : (errno = ENOENT, platform::Directory{});
    if (!directory.dir.is_open()) {
        *problem = file_problem(Shape::file, kind_name(Kind::directory_not_made), 0, path, errno);
        return directory;
    }
    directory.prefix = path;
    if (const char separator = platform::separator_after(path); separator != '\0') directory.prefix += separator;
    return directory;
}

void close_extraction_directory(ExtractionDirectory& directory) {
    if (directory.dir.is_open()) platform::close_directory(directory.dir);
    directory.dir = platform::Directory{};
}

namespace {

// Writes the data a run at a time; false with errno set.
bool write_in_pieces(platform::File out, const Entry& entry, ImageBytes& image) {
    // Progress comes from what run() gives: with a run of 131072 bytes, an entry of 300000 goes
    // out as 131072, 131072 and 37856.
    for (std::uint64_t done = 0; done < entry.size;) {
        std::size_t got = 0;
        const unsigned char* bytes = image.run(entry.data_offset() + done, entry.size - done, &got);
        if (!platform::write_padded(out, bytes, got, 0)) return false;
        done += got;
    }
    return true;
}

}  // namespace

bool extract_entry(const ExtractionDirectory& directory, const Entry& entry, std::uint64_t first_of_name,
                   bool replace, ImageBytes& image, Problem* problem) {
    const char* what = "name";
    const char* field = entry.name();
    const char* reason = unsafe_field_reason(entry.name(), false);
    if (reason == nullptr) {
        what = "extension";
        field = entry.ext();
        reason = unsafe_field_reason(entry.ext(), true);
    }
    if (reason != nullptr) {
        *problem = not_extracted_problem(entry.offset, what, field, reason);
        return false;
    }
    char file_name[FILE_NAME_SIZE];
    entry_file_name(entry.name(), entry.ext(), file_name);
    if (const char* refused = platform::file_name_reason(file_name); refused != nullptr) {
        *problem = not_extracted_problem(entry.offset, "file name", file_name, refused);
        return false;
    }
    // The first entry of a name is given its own offset here; one at 1000 whose name is already at
    // 0 stops.
    if (first_of_name != entry.offset) {
        *problem = duplicate_not_extracted_problem(entry.offset, file_name, first_of_name);
        return false;
    }
    const std::string path = directory.prefix + file_name;

    const platform::File out = platform::create_in_directory(directory.dir, file_name, replace);
    if (!out.is_open()) {
        *problem = file_problem(Shape::whole, kind_name(Kind::not_written), entry.offset, path, errno);
        return false;
    }
    bool ok = write_in_pieces(out, entry, image);
    // Kept at once, since closing and removing may change errno before the problem is made.
    int err = errno;
    // The file is closed even after a failed write, but then the write's error is the one
    // reported.
    if (!platform::close_file(out) && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        platform::remove_in_directory(directory.dir, file_name);  // no half-written file stays behind
        *problem = file_problem(Shape::whole, kind_name(Kind::not_written), entry.offset, path, err);
    }
    return ok;
}

}  // namespace dudozivo
