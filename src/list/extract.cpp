#include "extract.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output.hpp"

namespace dudozivo {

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

void entry_file_name(const dudozivo_entry& entry, char* out) {
    // Both fields hold a zero byte within them (the reader checked).
    const std::size_t name_len = std::strlen(entry.name);
    std::memcpy(out, entry.name, name_len);
    out[name_len] = '\0';
    if (entry.ext[0] != '\0') {
        out[name_len] = '.';
        std::strcpy(out + name_len + 1, entry.ext);
    }
}

void escape_field(const char* field, char* out) {
    for (const char* c = field; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '\\') {
            *out++ = '\\';
            *out++ = '\\';
        } else if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(out, 5, "\\x%02X", byte);
            out += 4;
        } else {
            *out++ = *c;
        }
    }
    *out = '\0';
}

ExtractionDirectory open_extraction_directory(const char* path) {
    ExtractionDirectory directory;
    directory.dir = path[0] != '\0' ? platform::open_directory(path) : (errno = ENOENT, platform::Directory{});
    if (!directory.dir.is_open()) {
        report_file(path, errno);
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

bool extract_entry(const char* image_path, const ExtractionDirectory& directory, const dudozivo_entry& entry,
                   bool replace) {
    const char* what = "name";
    const char* field = entry.name;
    const char* reason = unsafe_field_reason(entry.name, false);
    if (reason == nullptr) {
        what = "extension";
        field = entry.ext;
        reason = unsafe_field_reason(entry.ext, true);
    }
    if (reason != nullptr) {
        report_not_extracted(image_path, entry.offset, what, field, reason);
        return false;
    }
    char file_name[FILE_NAME_SIZE];
    entry_file_name(entry, file_name);
    if (const char* refused = platform::file_name_reason(file_name); refused != nullptr) {
        report_not_extracted(image_path, entry.offset, "file name", file_name, refused);
        return false;
    }
    const std::string path = directory.prefix + file_name;

    const platform::File out = platform::create_in_directory(directory.dir, file_name, replace);
    if (!out.is_open()) {
        report_file(path.c_str(), errno);
        return false;
    }
    bool ok = platform::write_padded(out, entry.data, entry.size, 0);
    int err = errno;
    if (!platform::close_file(out) && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        platform::remove_in_directory(directory.dir, file_name);  // no half-written file stays behind
        report_file(path.c_str(), err);
    }
    return ok;
}

}  // namespace dudozivo
