// The program layer on POSIX systems.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "program.hpp"

namespace dudozivo {

StartUp start_program() {
    StartUp start_up;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) start_up.stdout_missing = true;
        // fd is the lowest free descriptor, so the open takes it.
        ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
    std::signal(SIGPIPE, SIG_IGN);
    return start_up;
}

// The C library sets errno on every failed write.
int last_write_error() { return EIO; }

namespace platform {
namespace {

int fd_of(File f) { return static_cast<int>(f.value); }
File file_of(int fd) { return File{fd < 0 ? -1 : fd}; }

}  // namespace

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

CopyResult copy_to_end(File in, File out, std::uint64_t n, unsigned char* buffer, std::size_t size) {
    // splice moves the input's pages into a pipe without a copy, and from
    // the pipe into the output with one: as fast as the kernel's own file
    // copy, also at the unaligned offsets of an entry's data. It takes no
    // output opened for appending, so the append flag is set aside for the
    // copy, with the position at the end; no other write goes between.
    const int ifd = fd_of(in), ofd = fd_of(out);
    const int flags = ::fcntl(ofd, F_GETFL);
    int pipe_fds[2] = {-1, -1};
    if (flags < 0 || ::pipe2(pipe_fds, O_CLOEXEC) != 0) return copy_through_buffer(in, out, n, buffer, size);
    constexpr std::size_t PIECE = std::size_t{1} << 20;
    ::fcntl(pipe_fds[1], F_SETPIPE_SZ, static_cast<int>(PIECE));  // a smaller pipe only costs more calls
    ::fcntl(ofd, F_SETFL, flags & ~O_APPEND);
    ::lseek(ofd, 0, SEEK_END);  // fails harmlessly on a pipe or device

    CopyResult result;
    bool fall_back = false;
    while (result.copied < n) {
        const std::uint64_t left = n - result.copied;
        const std::size_t piece = left < PIECE ? static_cast<std::size_t>(left) : PIECE;
        const ssize_t got = ::splice(ifd, nullptr, pipe_fds[1], nullptr, piece, SPLICE_F_MOVE | SPLICE_F_MORE);
        if (got < 0) {
            if (errno == EINTR) continue;
            // A file system that cannot splice is copied through the buffer.
            fall_back = result.copied == 0 && (errno == EINVAL || errno == ENOSYS);
            result.input_failed = !fall_back;
            break;
        }
        if (got == 0) break;  // the input ended
        for (std::size_t moved = 0; moved < static_cast<std::size_t>(got);) {
            const ssize_t put = ::splice(pipe_fds[0], nullptr, ofd, nullptr, static_cast<std::size_t>(got) - moved,
                                         SPLICE_F_MOVE | SPLICE_F_MORE);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                if (put == 0) errno = ENOSPC;
                if (result.copied == 0 && moved == 0 && (errno == EINVAL || errno == ENOSYS)) {
                    // An output that cannot splice: the bytes in the pipe
                    // are read back and written, then the rest as below.
                    const std::int64_t back = read_up_to(File{pipe_fds[0]}, buffer, static_cast<std::size_t>(got));
                    fall_back = back == got && write_padded(out, buffer, static_cast<std::size_t>(got), 0);
                    if (fall_back) result.copied += static_cast<std::uint64_t>(got);
                    result.output_failed = !fall_back;
                } else {
                    result.output_failed = true;
                }
                break;
            }
            moved += static_cast<std::size_t>(put);
        }
        if (result.output_failed || fall_back) break;
        result.copied += static_cast<std::uint64_t>(got);
    }
    const int err = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::fcntl(ofd, F_SETFL, flags);
    errno = err;
    if (fall_back && !result.input_failed && !result.output_failed) {
        const CopyResult rest = copy_through_buffer(in, out, n - result.copied, buffer, size);
        result.copied += rest.copied;
        result.input_failed = rest.input_failed;
        result.output_failed = rest.output_failed;
    }
    return result;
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

bool map_image(File f, std::uint64_t length, ImageMapping* mapping) {
    *mapping = ImageMapping{};
    if (length == 0) return true;
    if (length > SIZE_MAX) {
        errno = EFBIG;
        return false;
    }
    void* bytes = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE, fd_of(f), 0);
    if (bytes == MAP_FAILED) return false;
    // The walks read one header here and one there: without this, every
    // fault would map the cached pages around it too, and a walk over a
    // thousand headers would hold tens of megabytes resident.
    ::madvise(bytes, static_cast<std::size_t>(length), MADV_RANDOM);
    mapping->bytes = static_cast<const unsigned char*>(bytes);
    mapping->length = length;
    mapping->handle = 0;
    return true;
}

void release_image_pages(const ImageMapping& mapping, std::uint64_t offset, std::uint64_t n) {
    if (mapping.bytes == nullptr || offset >= mapping.length) return;
    if (n > mapping.length - offset) n = mapping.length - offset;
    // Whole pages inside the range only: the pages at its edges may hold
    // bytes still to be read.
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t first = (offset + page - 1) / page * page;
    const std::uint64_t end = (offset + n) / page * page;
    if (end <= first) return;
    ::madvise(const_cast<unsigned char*>(mapping.bytes) + first, static_cast<std::size_t>(end - first), MADV_DONTNEED);
}

namespace {

char image_fault_line[4096];
std::size_t image_fault_length = 0;

extern "C" void on_image_fault(int) {
    // Only async-signal-safe calls here: the fault may have come anywhere.
    ssize_t written = ::write(2, image_fault_line, image_fault_length);
    static_cast<void>(written);
    ::_exit(1);
}

}  // namespace

void fail_on_image_fault(const char* path) {
    const char* text = std::strerror(EIO);
    const std::size_t path_n = std::strlen(path), text_n = std::strlen(text);
    if (path_n + text_n + 3 > sizeof image_fault_line) return;  // no line to write: the signal's own end stays
    std::memcpy(image_fault_line, path, path_n);
    std::memcpy(image_fault_line + path_n, ": ", 2);
    std::memcpy(image_fault_line + path_n + 2, text, text_n);
    image_fault_line[path_n + 2 + text_n] = '\n';
    image_fault_length = path_n + text_n + 3;
    struct sigaction action {};
    action.sa_handler = on_image_fault;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
}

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
