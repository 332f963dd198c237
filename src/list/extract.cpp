#include "extract.hpp"

#include <cstdio>
#include <cstring>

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

}  // namespace dudozivo
