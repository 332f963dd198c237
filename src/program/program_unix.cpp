// The program layer's files and directories over the POSIX calls, for the
// POSIX build and for the page, whose Emscripten file system offers the same
// calls. What differs between the two (start-up, copying in the kernel,
// reading at an offset, the read-ahead hint) is in program_posix.cpp (with
// program_linux.cpp or program_portable.cpp) and program_web.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

#include "program.hpp"
#include "program_unix.hpp"

namespace dudozivo {

void begin_stdout_write() { errno = 0; }

// The C library sets errno on every failed write.
int last_write_error() { return errno != 0 ? errno : EIO; }

namespace platform {

File open_regular_for_read(const char* path, std::uint64_t max_size, std::uint64_t* size) {
    // O_NONBLOCK keeps a FIFO without writer or a device from stalling the
    // open; such files are refused below before a byte is read.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
    return read_fully(buffer, n, [f](unsigned char* to, std::size_t want, std::size_t) {
        return ::read(fd_of(f), to, want);
    });
}

File open_for_write(const char* path, bool append) {
    const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : O_TRUNC);
    return file_of(::open(path, mode, 0666));
}


bool write_padded(File f, const unsigned char* bytes, std::size_t n, std::size_t fill) {
    static const unsigned char zeros[4] = {};
    iovec parts[2] = {{const_cast<unsigned char*>(bytes), n},
                      {const_cast<unsigned char*>(zeros), fill}};
    iovec* part = parts;
    int left = 2;
    if (n + fill == 0) return true;
    while (left > 0) {
        const ssize_t put = ::writev(fd_of(f), part, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        auto rest = static_cast<std::size_t>(put);
        while (left > 0 && rest >= part->iov_len) {
            rest -= part->iov_len;
            ++part;
            --left;
        }
        if (left > 0) {
            part->iov_base = static_cast<unsigned char*>(part->iov_base) + rest;
            part->iov_len -= rest;
        }
    }
    return true;
}

bool truncate_file(File f, std::uint64_t length) {
    // ftruncate ignores O_APPEND, so an output opened for appending is cut too.
    while (::ftruncate(fd_of(f), static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool close_file(File f) {
    // Linux releases the descriptor even when close fails with EINTR, so it
    // is never retried.
    return ::close(fd_of(f)) == 0;
}

namespace {

FileState state_from(const struct stat& st) {
    FileState state;
    state.known = true;
    state.regular = S_ISREG(st.st_mode);
    state.device = static_cast<std::uint64_t>(st.st_dev);
    state.file = static_cast<std::uint64_t>(st.st_ino);
    state.length = static_cast<std::uint64_t>(st.st_size);
    return state;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

FileState state_of(File f) {
    struct stat st {};
    return ::fstat(fd_of(f), &st) == 0 ? state_from(st) : FileState{};
}

File open_existing_for_append(const char* path, const FileState& expected) {
    // A FIFO or a device put in the output's place is never opened: the
    // open could block, or the device act on it.
    struct stat st {};
    if (::stat(path, &st) == 0) {
        const FileState named = state_from(st);
        // A file made in the place of a removed one may get its number again:
        // its kind tells a FIFO or a device from the regular file it replaced.
        if (expected.known && (named.device != expected.device || named.file != expected.file ||
                               named.regular != expected.regular)) {
            errno = ENOENT;  // the file expected is no longer there
            return File{};
        }
    }
    return file_of(::open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY));
}

bool same_existing_file(const char* a, const char* b) {
    struct stat sa {}, sb {};
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    return same_file(sa, sb);
}

StandardStream standard_stream_named(const char* path) {
    // /dev/stdout and /proc/self/fd/1 lead to the stream itself; a terminal,
    // a pipe or a file that the shell redirected it to is found by name too.
    struct stat named {}, stream {}, null {};
    if (::stat(path, &named) != 0) return StandardStream::none;
    if (::stat("/dev/null", &null) == 0 && same_file(named, null)) return StandardStream::none;
    if (::fstat(1, &stream) == 0 && same_file(named, stream)) return StandardStream::output;
    if (::fstat(2, &stream) == 0 && same_file(named, stream)) return StandardStream::error;
    return StandardStream::none;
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

std::FILE* open_scratch_file() {
    const char* dir = std::getenv("TMPDIR");
    std::string path = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
    path += "/dudozivo-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return nullptr;
    ::unlink(path.c_str());  // the descriptor keeps it until it is closed
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    std::FILE* f = ::fdopen(fd, "w+b");
    if (f == nullptr) ::close(fd);
    return f;
}

bool seek_scratch_file(std::FILE* f, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

}  // namespace platform
}  // namespace dudozivo
