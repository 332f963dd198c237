// Entry headers and the end record.
#include <cstring>

#include "image.hpp"

namespace dudozivo {
namespace {

void put_le32(unsigned char* out, std::uint32_t v) {
    out[0] = static_cast<unsigned char>(v);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v >> 16);
    out[3] = static_cast<unsigned char>(v >> 24);
}

// Copies at most field_size - 1 bytes, so the field always ends in a zero.
void copy_field(char* field, std::size_t field_size, const char* from, std::size_t len) {
    std::memcpy(field, from, len < field_size ? len : field_size - 1);
}

}  // namespace

void encode_header(const EntryHeader& header, unsigned char out[ENTRY_HEADER_SIZE]) {
    put_le32(out + DUDOZIVO_MAGIC_OFFSET, header.magic);
    std::memcpy(out + DUDOZIVO_NAME_OFFSET, header.name, NAME_FIELD_SIZE);
    std::memcpy(out + DUDOZIVO_EXT_OFFSET, header.ext, EXT_FIELD_SIZE);
    put_le32(out + DUDOZIVO_SIZE_OFFSET, header.size);
}

void fill_entry_header(EntryHeader& header, const char* path, std::int32_t size) {
    header = EntryHeader{};
    const std::size_t len = std::strlen(path);

    // The last component starts after the last '\' when there is one (so a
    // Windows path with '/' after its last '\' keeps those as part of the
    // name), otherwise after the last '/'.
    const char* last_sep = std::strrchr(path, '\\');
    if (last_sep == nullptr) last_sep = std::strrchr(path, '/');
    const char* component = last_sep ? last_sep + 1 : path;
    const char* end = path + len;

    // Its last '.' splits it into name and extension; without one it is all
    // name. (A '.' in a directory part never yields an extension.)
    const char* dot = std::strrchr(component, '.');
    const char* name_end = dot ? dot : end;
    if (dot != nullptr) {
        copy_field(header.ext, EXT_FIELD_SIZE, dot + 1, static_cast<std::size_t>(end - dot - 1));
    }
    copy_field(header.name, NAME_FIELD_SIZE, component, static_cast<std::size_t>(name_end - component));

    header.magic = ENTRY_MAGIC_NUM;
    header.size = static_cast<std::uint32_t>(size);
}

void make_end_record(EntryHeader& header) {
    header = EntryHeader{};
    header.magic = END_MAGIC_NUM;
}

}  // namespace dudozivo
