#include <cstdio>
#include <cstring>

#include "image.hpp"

namespace dudozivo {

void report_file_error(const char* path, int err) {
    // stderr is unbuffered: one fprintf gives the whole line in one write.
    if (path == nullptr || path[0] == '\0') {
        std::fprintf(stderr, "%s\n", std::strerror(err));
    } else {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(err));
    }
}

}  // namespace dudozivo
