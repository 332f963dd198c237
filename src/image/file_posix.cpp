// POSIX file layer for the writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "file_platform.hpp"
#include "image.hpp"

namespace dudozivo::platform {
namespace {

int to_fd(Handle h) { return static_cast<int>(h); }

}  // namespace

Handle open_regular_for_read(const char* path, std::uint64_t* size) {
    // O_NONBLOCK keeps a FIFO without writer or a device from stalling the
    // open; such files are refused below before a byte is read.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return NO_HANDLE;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
    } else if (static_cast<std::uint64_t>(st.st_size) > MAX_FILE_SIZE) {
        err = EFBIG;
    }
    // The reason is held in err across the close, since close may overwrite errno, and is put back
    // only afterwards for the caller to read.
    if (err != 0) {
        ::close(fd);
        errno = err;
        return NO_HANDLE;
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

// Gathers short reads in a loop until n bytes are in the buffer. An error after some bytes have
// arrived still gives -1, so the partial count is lost although the file position has moved on.
std::int64_t read_up_to(Handle h, unsigned char* buffer, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(to_fd(h), buffer + done, n - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

Handle open_for_write(const char* path, bool append) {
    const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : O_TRUNC);
    // 0666 applies only when the file is created, and the process's umask then takes bits away
    // from it.
    const int fd = ::open(path, mode, 0666);
    return fd < 0 ? NO_HANDLE : fd;
}

bool write_padded(Handle h, const unsigned char* bytes, std::size_t n, std::size_t fill) {
    static const unsigned char zeros[4] = {};
    // iov_base is a plain void*, hence the casts; writev only reads through it.
    iovec parts[2] = {{const_cast<unsigned char*>(bytes), n},
                      {const_cast<unsigned char*>(zeros), fill}};
    iovec* part = parts;
    int left = 2;
    // With nothing to write, writev would return 0, which the loop below takes for a full disk.
    if (n + fill == 0) return true;
    while (left > 0) {
        const ssize_t put = ::writev(to_fd(h), part, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        auto rest = static_cast<std::size_t>(put);
        // Steps over the parts written in full, then trims the one cut short. With n = 5, fill = 3
        // and put = 6, the data is passed, rest is 1, and the last 2 zeros remain. The >= also
        // passes an empty part: with fill 0, left reaches 0 once the data is out.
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

bool close_file(Handle h) {
    // Linux releases the descriptor even when close fails with EINTR, so it
    // is never retried.
    return ::close(to_fd(h)) == 0;
}

FileState state_of(Handle h) {
    FileState state;
    struct stat st {};
    // On failure the defaults go back, so known stays false.
    if (::fstat(to_fd(h), &st) != 0) return state;
    state.known = true;
    state.regular = S_ISREG(st.st_mode);
    state.device = static_cast<std::uint64_t>(st.st_dev);
    state.file = static_cast<std::uint64_t>(st.st_ino);
    state.length = static_cast<std::uint64_t>(st.st_size);
    return state;
}

bool same_existing_file(const char* a, const char* b) {
    struct stat sa {}, sb {};
    // stat follows symbolic links. If either path cannot be examined, the answer is false, as for
    // an output not yet created.
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    // Inode numbers are unique only within one device, so both must match.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace dudozivo::platform
