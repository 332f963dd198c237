// The program layer in the page (web/): Emscripten's in-memory file system
// behind its POSIX calls. The page writes the base and the inputs there and
// reads the image back; only what Emscripten implements is called, so calls
// that a POSIX system has and the browser cannot (copying between files in
// the kernel, signals) are no part of this file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "program.hpp"

namespace dudozivo {

// The page's runtime always has the three standard streams (its console
// lines go to the page), and there is no pipe whose reader could go away.
StartUp start_program() { return StartUp{}; }

// The C library sets errno on every failed write.
int last_write_error() { return EIO; }

namespace platform {
namespace {

int fd_of(File f) { return static_cast<int>(f.value); }
File file_of(int fd) { return File{fd < 0 ? -1 : fd}; }

}  // namespace

File open_regular_for_read(const char* path, std::uint64_t max_size, std::uint64_t* size) {
    // The in-memory file system holds no FIFOs, but the devices under /dev
    // are refused below before a byte is read.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return File{};
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
    } else if (static_cast<std::uint64_t>(st.st_size) > max_size) {
        err = EFBIG;
    }
    if (err != 0) {
        ::close(fd);
        errno = err;
        return File{};
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    return file_of(fd);
}

std::int64_t read_up_to(File f, unsigned char* buffer, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd_of(f), buffer + done, n - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

File open_for_write(const char* path, bool append) {
    const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : O_TRUNC);
    return file_of(::open(path, mode, 0666));
}

namespace {

bool write_all(int fd, const unsigned char* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, bytes, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

bool write_padded(File f, const unsigned char* bytes, std::size_t n, std::size_t fill) {
    static const unsigned char zeros[4] = {};
    return write_all(fd_of(f), bytes, n) && write_all(fd_of(f), zeros, fill);
}

// No copy in the kernel here: the bytes go through the buffer.
CopyResult copy_to_end(File in, File out, std::uint64_t n, unsigned char* buffer, std::size_t size) {
    return copy_through_buffer(in, out, n, buffer, size);
}

bool truncate_file(File f, std::uint64_t length) {
    while (::ftruncate(fd_of(f), static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool close_file(File f) {
    return ::close(fd_of(f)) == 0;
}

FileState state_of(File f) {
    FileState state;
    struct stat st {};
    if (::fstat(fd_of(f), &st) != 0) return state;
    state.known = true;
    state.regular = S_ISREG(st.st_mode);
    state.device = static_cast<std::uint64_t>(st.st_dev);
    state.file = static_cast<std::uint64_t>(st.st_ino);
    state.length = static_cast<std::uint64_t>(st.st_size);
    return state;
}

bool same_existing_file(const char* a, const char* b) {
    struct stat sa {}, sb {};
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Emscripten maps a file by copying it into the module's memory, where it
// stays until it is unmapped; there are no pages to give back.
bool map_image(File f, std::uint64_t length, ImageMapping* mapping) {
    *mapping = ImageMapping{};
    if (length == 0) return true;
    if (length > SIZE_MAX) {
        errno = EFBIG;
        return false;
    }
    void* bytes = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE, fd_of(f), 0);
    if (bytes == MAP_FAILED) return false;
    mapping->bytes = static_cast<const unsigned char*>(bytes);
    mapping->length = length;
    mapping->handle = 0;
    return true;
}

void release_image_pages(const ImageMapping&, std::uint64_t, std::uint64_t) {}

// The page's images live in memory: they cannot be cut under a mapping.
void fail_on_image_fault(const char*) {}

void unmap_image(ImageMapping& mapping) {
    if (mapping.bytes != nullptr) ::munmap(const_cast<unsigned char*>(mapping.bytes), static_cast<std::size_t>(mapping.length));
    mapping = ImageMapping{};
}

Directory open_directory(const char* path) {
    if (::mkdir(path, 0777) != 0 && errno != EEXIST) return Directory{};
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return Directory{fd < 0 ? -1 : fd};
}

File create_in_directory(Directory dir, const char* name, bool replace) {
    const int dfd = static_cast<int>(dir.value);
    // O_EXCL fails on any existing name, a dangling symbolic link included,
    // so nothing is ever written through a link.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(dfd, name, flags, 0666);
    if (fd < 0 && errno == EEXIST && replace) {
        struct stat st {};
        if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return File{};
        }
        if (::unlinkat(dfd, name, 0) != 0 && errno != ENOENT) return File{};
        fd = ::openat(dfd, name, flags, 0666);
    }
    return file_of(fd);
}

bool remove_in_directory(Directory dir, const char* name) {
    return ::unlinkat(static_cast<int>(dir.value), name, 0) == 0;
}

bool close_directory(Directory dir) { return ::close(static_cast<int>(dir.value)) == 0; }

char separator_after(const char* dir) {
    const std::size_t n = std::strlen(dir);
    return n > 0 && dir[n - 1] == '/' ? '\0' : '/';
}

// Any name that passed the common rules lands as a file of that name.
const char* file_name_reason(const char*) { return nullptr; }

}  // namespace platform
}  // namespace dudozivo
