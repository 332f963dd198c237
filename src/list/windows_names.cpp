#include <cstring>

#include "extract.hpp"

namespace dudozivo {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(const char* a, std::size_t n, const char* b) {
    if (std::strlen(b) != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (upper(a[i]) != b[i]) return false;
    }
    return true;
}

// Windows maps these names to devices in every directory, whatever
// follows the first dot; spaces before that dot do not count. The digits
// include 0 and the superscripts 1, 2 and 3 of the ANSI code page, which
// newer versions of Windows reserve as well.
bool is_device_name(const char* file_name) {
    std::size_t n = 0;
    while (file_name[n] != '\0' && file_name[n] != '.') ++n;
    while (n > 0 && file_name[n - 1] == ' ') --n;
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : devices) {
        if (equals_upper(file_name, n, device)) return true;
    }
    if (n != 4) return false;
    const auto digit = static_cast<unsigned char>(file_name[3]);
    const bool numbered = (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    return numbered && (equals_upper(file_name, 3, "COM") || equals_upper(file_name, 3, "LPT"));
}

}  // namespace

const char* windows_file_name_reason(const char* file_name) {
    if (std::strchr(file_name, ':') != nullptr) return "holds a colon (a drive or a data stream)";
    if (std::strpbrk(file_name, "<>\"|?*") != nullptr) return "holds a character that Windows refuses in file names";
    const std::size_t n = std::strlen(file_name);
    if (n > 0 && (file_name[n - 1] == '.' || file_name[n - 1] == ' ')) return "ends in a dot or a space";
    if (is_device_name(file_name)) return "is a reserved device name";
    return nullptr;
}

}  // namespace dudozivo
