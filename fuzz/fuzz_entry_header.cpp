// fill_entry_header and encode_header on arbitrary path bytes and sizes.
//
// Input: 4 bytes of size (little-endian, any value), then the path's bytes up
// to the first zero byte (a path holds none). The path is handed over in a
// heap block of exactly its length plus the zero, so a read past it is caught.
//
// Properties, from the header's contract:
// - magic is ENTRY_MAGIC_NUM and size the value given;
// - name holds at most 31 bytes, then zeros to the end of its field; ext at
//   most 3, then zeros; both are substrings of the path;
// - the last component is what follows the last '\' if the path holds one,
//   else the last '/': name is a prefix of it, neither field holds a '\', and
//   without a '\' in the path neither holds a '/';
// - a non-empty ext follows a '.' of the last component and holds no '.';
// - the 44 encoded bytes are magic, name, ext and size, little-endian.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "image/image.hpp"

namespace {

using dudozivo::EntryHeader;

// Bytes of a zero-ended field before its first zero.
std::string_view field_text(const char* field, std::size_t size) {
    return {field, ::strnlen(field, size)};
}

bool zeros_after(std::string_view text, const char* field, std::size_t size) {
    for (std::size_t i = text.size(); i < size; ++i) {
        if (field[i] != '\0') return false;
    }
    return true;
}

std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint32_t size_bits = le32(data);
    const auto entry_size = static_cast<std::int32_t>(size_bits);
    const auto* rest = data + 4;
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(rest, 0, size - 4));
    const std::size_t path_len = zero ? static_cast<std::size_t>(zero - rest) : size - 4;

    char* path = static_cast<char*>(std::malloc(path_len + 1));
    if (path == nullptr) return 0;
    std::memcpy(path, rest, path_len);
    path[path_len] = '\0';
    const std::string_view whole(path, path_len);

    EntryHeader header;
    std::memset(static_cast<void*>(&header), 0xA5, sizeof header);  // every byte must be set
    dudozivo::fill_entry_header(header, path, entry_size);

    FUZZ_CHECK(header.magic == dudozivo::ENTRY_MAGIC_NUM);
    FUZZ_CHECK(header.size == size_bits);

    const std::string_view name = field_text(header.name, sizeof header.name);
    const std::string_view ext = field_text(header.ext, sizeof header.ext);
    FUZZ_CHECK(name.size() <= 31 && zeros_after(name, header.name, sizeof header.name));
    FUZZ_CHECK(ext.size() <= 3 && zeros_after(ext, header.ext, sizeof header.ext));
    FUZZ_CHECK(whole.find(name) != std::string_view::npos);
    FUZZ_CHECK(whole.find(ext) != std::string_view::npos);

    const std::size_t backslash = whole.rfind('\\');
    const std::size_t sep = backslash != std::string_view::npos ? backslash : whole.rfind('/');
    const std::string_view component = sep == std::string_view::npos ? whole : whole.substr(sep + 1);
    FUZZ_CHECK(component.substr(0, name.size()) == name);
    FUZZ_CHECK(name.find('\\') == std::string_view::npos && ext.find('\\') == std::string_view::npos);
    if (backslash == std::string_view::npos) {
        FUZZ_CHECK(name.find('/') == std::string_view::npos && ext.find('/') == std::string_view::npos);
    }
    FUZZ_CHECK(ext.find('.') == std::string_view::npos);
    if (!ext.empty()) {
        const std::string dotted = std::string(".") + std::string(ext);
        FUZZ_CHECK(component.find(dotted) != std::string_view::npos);
    }

    unsigned char bytes[dudozivo::ENTRY_HEADER_SIZE];
    dudozivo::encode_header(header, bytes);
    FUZZ_CHECK(std::memcmp(bytes, "\x70\x41\x17\x04", 4) == 0);
    FUZZ_CHECK(std::memcmp(bytes + 4, header.name, 32) == 0);
    FUZZ_CHECK(std::memcmp(bytes + 36, header.ext, 4) == 0);
    FUZZ_CHECK(le32(bytes + 40) == size_bits);

    std::free(path);
    return 0;
}
