// A library that the fault tests preload into the packer with LD_PRELOAD, to
// watch it and to change the file system at an exact point of its run. It is
// built for the tests only; nothing of it is linked into the tool.
//
// DUDOZIVO_HOOK_REPORT=FILE
//     At exit, writes two lines to FILE:
//       "left-open:" and the descriptors above 2 that are open at exit but
//           were not open at start, each after a space;
//       "read-bytes: N", the bytes the process has read (rchar of
//           /proc/self/io), or -1 where that is not known.
// DUDOZIVO_HOOK_APPEND_PATH=PATH, DUDOZIVO_HOOK_APPEND_NTH=N,
// DUDOZIVO_HOOK_APPEND_ACTION=remove|directory|fifo|replace|symlink|grow
//     Just before the N-th open of exactly PATH for appending, removes PATH,
//     replaces it by an empty directory, a FIFO, a new file holding "OTHER"
//     or a symbolic link to DUDOZIVO_HOOK_LINK_TO, or appends "OTHER" to it
//     as another program would. With DUDOZIVO_HOOK_BEFORE_STAT set, it does
//     so at the first stat(2) of PATH after the (N-1)-th such open instead.
// DUDOZIVO_HOOK_SHORT_READ=PATH
//     Descriptors opened on exactly PATH come up short, as a file that
//     shrank after its length was taken: their first read yields half the
//     bytes asked for (none when one is asked), every later read the end of
//     the file.
// DUDOZIVO_HOOK_SHORT_READ_AFTER=N
//     With DUDOZIVO_HOOK_SHORT_READ: such descriptors instead read for real
//     until N bytes have come from them, and then meet the end of the file,
//     as a file that shrinks to N bytes while it is being read; their reads
//     at an offset (pread) find the file N bytes long.
// DUDOZIVO_HOOK_CUT_ON_CLOSE=PATH, DUDOZIVO_HOOK_CUT_TO=N
//     When a descriptor opened on exactly PATH is closed, PATH is cut to N
//     bytes, as another program would cut a file that is still mapped.
// DUDOZIVO_HOOK_HOLLOW_INPUT=PATH, DUDOZIVO_HOOK_HOLLOW_OUTPUT=PATH
//     For inputs of gigabytes without the memory or the disk. Reads of at
//     least 1 MiB from descriptors opened on exactly the input PATH move the
//     file position and return the count as the kernel would (at most
//     MAX_RW_COUNT, never past the end) without touching the buffer, whose
//     untouched pages cost no memory; writes of at least 1 MiB to
//     descriptors opened on exactly the output PATH become a hole of that
//     many bytes (at most MAX_RW_COUNT per call) at its end, so that its
//     length stays true. Smaller reads and writes are real. Meant for a
//     sparse input, whose bytes are zeros, as the hole's are.
// DUDOZIVO_HOOK_SCRATCH_UNREADABLE=1
//     Files made with mkstemp (the programs' scratch files) give nothing
//     back: fread from them reads nothing and sets the stream's error, as
//     a disk that fails under them. Writes go through.
// DUDOZIVO_HOOK_NO_SPLICE=input|output
//     splice() refuses (EINVAL) to move bytes out of a regular file (input)
//     or into one (output), as a file system that cannot splice does; the
//     pipe's own end is never refused.
// splice() follows the same settings: a short_read input yields through it
// what its reads would, and a hollow input or output refuses it (EINVAL),
// as a file system that cannot splice does, so its bytes go through reads
// and writes.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int __open_2(const char* path, int flags);
extern "C" int __open64_2(const char* path, int flags);
extern "C" ssize_t __read_chk(int fd, void* buffer, size_t n, size_t buffer_size);

namespace {

constexpr int WATCHED_FDS = 4096;
bool open_at_start[WATCHED_FDS];
int appends_seen = 0;

// What the hook does to a descriptor, as the path it was opened on says.
enum class Role : unsigned char { plain, short_read, short_read_done, hollow_input, hollow_output };
Role roles[WATCHED_FDS];
long long read_so_far[WATCHED_FDS];  // bytes that reads of a short_read descriptor gave
bool cut_on_close[WATCHED_FDS];
bool unreadable[WATCHED_FDS];  // a scratch file under DUDOZIVO_HOOK_SCRATCH_UNREADABLE

// The most a single read or write moves on Linux (MAX_RW_COUNT).
constexpr std::size_t MAX_RW_COUNT = 0x7ffff000;
constexpr std::size_t HOLLOW_MIN = std::size_t{1} << 20;  // the least a hollow read or write moves

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);

void change_output(const char* path) {
    const char* action = std::getenv("DUDOZIVO_HOOK_APPEND_ACTION");
    if (action == nullptr) action = "remove";
    const bool grow = std::strcmp(action, "grow") == 0;
    if (!grow) ::unlink(path);
    if (std::strcmp(action, "directory") == 0) ::mkdir(path, 0755);
    if (std::strcmp(action, "fifo") == 0) ::mkfifo(path, 0644);
    if (std::strcmp(action, "symlink") == 0) {
        const char* to = std::getenv("DUDOZIVO_HOOK_LINK_TO");
        if (to == nullptr || ::symlink(to, path) != 0) ::unlink(path);
    }
    if (grow || std::strcmp(action, "replace") == 0) {
        const int fd = next<OpenFn>("open")(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (::write(fd, "OTHER", 5) != 5) ::unlink(path);
            ::close(fd);
        }
    }
}

bool changed_already = false;

void before_open(const char* path, int flags) {
    const char* target = std::getenv("DUDOZIVO_HOOK_APPEND_PATH");
    if (target == nullptr || path == nullptr || (flags & O_APPEND) == 0 || std::strcmp(path, target) != 0) return;
    const char* nth = std::getenv("DUDOZIVO_HOOK_APPEND_NTH");
    ++appends_seen;
    if (nth == nullptr || appends_seen != std::atoi(nth) || std::getenv("DUDOZIVO_HOOK_BEFORE_STAT") != nullptr) return;
    change_output(path);
}

// With DUDOZIVO_HOOK_BEFORE_STAT, the change comes at the first stat of
// PATH after the (N-1)-th open for appending: before a look-up that the
// N-th append makes ahead of its open.
void before_stat(const char* path) {
    const char* target = std::getenv("DUDOZIVO_HOOK_APPEND_PATH");
    const char* nth = std::getenv("DUDOZIVO_HOOK_APPEND_NTH");
    if (changed_already || target == nullptr || nth == nullptr || path == nullptr ||
        std::getenv("DUDOZIVO_HOOK_BEFORE_STAT") == nullptr || std::strcmp(path, target) != 0 ||
        appends_seen != std::atoi(nth) - 1) {
        return;
    }
    changed_already = true;
    change_output(path);
}

bool names(const char* path, const char* variable) {
    const char* target = std::getenv(variable);
    return target != nullptr && path != nullptr && std::strcmp(path, target) == 0;
}

int after_open(const char* path, int fd) {
    if (fd < 0 || fd >= WATCHED_FDS) return fd;
    read_so_far[fd] = 0;
    cut_on_close[fd] = names(path, "DUDOZIVO_HOOK_CUT_ON_CLOSE");
    roles[fd] = names(path, "DUDOZIVO_HOOK_SHORT_READ")      ? Role::short_read
                : names(path, "DUDOZIVO_HOOK_HOLLOW_INPUT")  ? Role::hollow_input
                : names(path, "DUDOZIVO_HOOK_HOLLOW_OUTPUT") ? Role::hollow_output
                                                             : Role::plain;
    return fd;
}

Role role_of(int fd) { return fd >= 0 && fd < WATCHED_FDS ? roles[fd] : Role::plain; }

using ReadFn = ssize_t (*)(int, void*, size_t);

ssize_t hooked_read(int fd, void* buffer, size_t n) {
    const auto real = next<ReadFn>("read");
    switch (role_of(fd)) {
        case Role::short_read: {
            if (const char* after = std::getenv("DUDOZIVO_HOOK_SHORT_READ_AFTER")) {
                const long long left = std::atoll(after) - read_so_far[fd];
                if (left <= 0) return 0;
                const ssize_t got = real(fd, buffer, static_cast<long long>(n) < left ? n : static_cast<size_t>(left));
                if (got > 0) read_so_far[fd] += got;
                return got;
            }
            roles[fd] = Role::short_read_done;
            return n < 2 ? 0 : real(fd, buffer, n / 2);
        }
        case Role::short_read_done: return 0;
        case Role::hollow_input: {
            if (n < HOLLOW_MIN) return real(fd, buffer, n);
            struct stat st {};
            const off_t at = ::lseek(fd, 0, SEEK_CUR);
            if (at < 0 || ::fstat(fd, &st) != 0) return -1;
            std::size_t count = n < MAX_RW_COUNT ? n : MAX_RW_COUNT;
            if (at >= st.st_size) return 0;
            if (static_cast<std::size_t>(st.st_size - at) < count) count = static_cast<std::size_t>(st.st_size - at);
            if (::lseek(fd, static_cast<off_t>(count), SEEK_CUR) < 0) return -1;
            return static_cast<ssize_t>(count);
        }
        default: return real(fd, buffer, n);
    }
}

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

ssize_t hooked_pread(int fd, void* buffer, size_t n, off_t at, PreadFn real) {
    switch (role_of(fd)) {
        case Role::short_read: {
            if (const char* after = std::getenv("DUDOZIVO_HOOK_SHORT_READ_AFTER")) {
                const long long length = std::atoll(after);
                if (at >= length) return 0;
                return real(fd, buffer, static_cast<long long>(n) < length - at ? n : static_cast<size_t>(length - at), at);
            }
            roles[fd] = Role::short_read_done;
            return n < 2 ? 0 : real(fd, buffer, n / 2, at);
        }
        case Role::short_read_done: return 0;
        default: return real(fd, buffer, n, at);
    }
}

bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

using Open2Fn = int (*)(const char*, int);

long long bytes_read() {
    const int fd = next<OpenFn>("open")("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[1024] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return -1;
    const char* rchar = std::strstr(text, "rchar:");
    return rchar ? std::atoll(rchar + 6) : -1;
}

__attribute__((constructor)) void note_open_descriptors() {
    for (int fd = 0; fd < WATCHED_FDS; ++fd) open_at_start[fd] = is_open(fd);
}

__attribute__((destructor)) void write_report() {
    const char* report = std::getenv("DUDOZIVO_HOOK_REPORT");
    if (report == nullptr) return;
    char text[8192];
    int len = std::snprintf(text, sizeof text, "left-open:");
    for (int fd = 3; fd < WATCHED_FDS && len < static_cast<int>(sizeof text) - 64; ++fd) {
        if (is_open(fd) && !open_at_start[fd]) len += std::snprintf(text + len, sizeof text - len, " %d", fd);
    }
    len += std::snprintf(text + len, sizeof text - len, "\nread-bytes: %lld\n", bytes_read());
    const int fd = next<OpenFn>("open")(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    if (::write(fd, text, static_cast<std::size_t>(len)) != len) std::fputs("fault hook: report cut short\n", stderr);
    ::close(fd);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (takes_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    before_open(path, flags);
    return after_open(path, next<OpenFn>("open")(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (takes_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    before_open(path, flags);
    return after_open(path, next<OpenFn>("open64")(path, flags, mode));
}

int __open_2(const char* path, int flags) {
    before_open(path, flags);
    return after_open(path, next<Open2Fn>("__open_2")(path, flags));
}

int __open64_2(const char* path, int flags) {
    before_open(path, flags);
    return after_open(path, next<Open2Fn>("__open64_2")(path, flags));
}

int mkstemp(char* name) {
    const int fd = next<int (*)(char*)>("mkstemp")(name);
    if (fd >= 0 && fd < WATCHED_FDS) unreadable[fd] = std::getenv("DUDOZIVO_HOOK_SCRATCH_UNREADABLE") != nullptr;
    return fd;
}

int mkstemp64(char* name) {
    const int fd = next<int (*)(char*)>("mkstemp64")(name);
    if (fd >= 0 && fd < WATCHED_FDS) unreadable[fd] = std::getenv("DUDOZIVO_HOOK_SCRATCH_UNREADABLE") != nullptr;
    return fd;
}

// The stream's own reads do not pass through read() above: stdio calls the
// system inside the C library.
size_t fread(void* buffer, size_t size, size_t n, FILE* f) {
    const int fd = ::fileno(f);
    if (fd >= 0 && fd < WATCHED_FDS && unreadable[fd]) {
        errno = EIO;
        return 0;
    }
    return next<size_t (*)(void*, size_t, size_t, FILE*)>("fread")(buffer, size, n, f);
}

int stat(const char* path, struct stat* st) {
    before_stat(path);
    return next<int (*)(const char*, struct stat*)>("stat")(path, st);
}

int stat64(const char* path, struct stat64* st) {
    before_stat(path);
    return next<int (*)(const char*, struct stat64*)>("stat64")(path, st);
}

int close(int fd) {
    const bool cut = fd >= 0 && fd < WATCHED_FDS && cut_on_close[fd];
    if (fd >= 0 && fd < WATCHED_FDS) roles[fd] = Role::plain, cut_on_close[fd] = false, unreadable[fd] = false;
    const int result = next<int (*)(int)>("close")(fd);
    const char* to = std::getenv("DUDOZIVO_HOOK_CUT_TO");
    if (cut && to != nullptr && ::truncate(std::getenv("DUDOZIVO_HOOK_CUT_ON_CLOSE"), std::atoll(to)) != 0) ::abort();
    return result;
}

ssize_t read(int fd, void* buffer, size_t n) { return hooked_read(fd, buffer, n); }

ssize_t pread(int fd, void* buffer, size_t n, off_t at) { return hooked_pread(fd, buffer, n, at, next<PreadFn>("pread")); }

ssize_t pread64(int fd, void* buffer, size_t n, off_t at) {
    return hooked_pread(fd, buffer, n, at, next<PreadFn>("pread64"));
}

ssize_t __read_chk(int fd, void* buffer, size_t n, size_t buffer_size) {
    if (n > buffer_size) std::abort();
    return hooked_read(fd, buffer, n);
}

ssize_t splice(int fd_in, loff_t* off_in, int fd_out, loff_t* off_out, size_t n, unsigned int flags) {
    using SpliceFn = ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int);
    const auto real = next<SpliceFn>("splice");
    const Role in = role_of(fd_in), out = role_of(fd_out);
    if (const char* side = std::getenv("DUDOZIVO_HOOK_NO_SPLICE")) {
        struct stat st {};
        const bool output = std::strcmp(side, "output") == 0, input = std::strcmp(side, "input") == 0;
        if ((output || input) && ::fstat(output ? fd_out : fd_in, &st) == 0 && S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return -1;
        }
    }
    if (in == Role::hollow_input || out == Role::hollow_output) {
        errno = EINVAL;
        return -1;
    }
    if (in == Role::short_read) {
        if (const char* after = std::getenv("DUDOZIVO_HOOK_SHORT_READ_AFTER")) {
            const long long left = std::atoll(after) - read_so_far[fd_in];
            if (left <= 0) return 0;
            const ssize_t got = real(fd_in, off_in, fd_out, off_out,
                                     static_cast<long long>(n) < left ? n : static_cast<size_t>(left), flags);
            if (got > 0) read_so_far[fd_in] += got;
            return got;
        }
        roles[fd_in] = Role::short_read_done;
        return n < 2 ? 0 : real(fd_in, off_in, fd_out, off_out, n / 2, flags);
    }
    if (in == Role::short_read_done) return 0;
    return real(fd_in, off_in, fd_out, off_out, n, flags);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) total += parts[i].iov_len;
    if (role_of(fd) != Role::hollow_output || total < HOLLOW_MIN) {
        return next<ssize_t (*)(int, const struct iovec*, int)>("writev")(fd, parts, count);
    }
    const std::size_t hole = total < MAX_RW_COUNT ? total : MAX_RW_COUNT;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || ::ftruncate(fd, st.st_size + static_cast<off_t>(hole)) != 0) return -1;
    return static_cast<ssize_t>(hole);
}

}  // extern "C"
