// POSIX file layer for extraction.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "list_platform.hpp"

namespace dudozivo::platform {

Handle open_directory(const char* path) {
    if (::mkdir(path, 0777) != 0 && errno != EEXIST) return NO_HANDLE;
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? NO_HANDLE : fd;
}

Handle create_in_directory(Handle dir, const char* name, bool replace) {
    const int dfd = static_cast<int>(dir);
    // O_EXCL fails on any existing name, a dangling symbolic link included,
    // so nothing is ever written through a link.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(dfd, name, flags, 0666);
    if (fd < 0 && errno == EEXIST && replace) {
        struct stat st {};
        if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return NO_HANDLE;
        }
        if (::unlinkat(dfd, name, 0) != 0 && errno != ENOENT) return NO_HANDLE;
        fd = ::openat(dfd, name, flags, 0666);
    }
    return fd < 0 ? NO_HANDLE : fd;
}

char separator_after(const char* dir) {
    const std::size_t n = std::strlen(dir);
    return n > 0 && dir[n - 1] == '/' ? '\0' : '/';
}

bool close_directory(Handle dir) { return ::close(static_cast<int>(dir)) == 0; }

// Any name that passed the common rules lands as a file of that name.
const char* file_name_reason(const char*) { return nullptr; }

bool remove_in_directory(Handle dir, const char* name) {
    return ::unlinkat(static_cast<int>(dir), name, 0) == 0;
}

}  // namespace dudozivo::platform
