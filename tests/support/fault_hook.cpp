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
// DUDOZIVO_HOOK_APPEND_ACTION=remove|directory|replace|grow
//     Just before the N-th open of exactly PATH for appending, removes PATH,
//     replaces it by an empty directory or by a new file holding "OTHER", or
//     appends "OTHER" to it as another program would.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int __open_2(const char* path, int flags);
extern "C" int __open64_2(const char* path, int flags);

namespace {

constexpr int WATCHED_FDS = 4096;
bool open_at_start[WATCHED_FDS];
int appends_seen = 0;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);

void before_open(const char* path, int flags) {
    const char* target = std::getenv("DUDOZIVO_HOOK_APPEND_PATH");
    if (target == nullptr || path == nullptr || (flags & O_APPEND) == 0 || std::strcmp(path, target) != 0) return;
    const char* nth = std::getenv("DUDOZIVO_HOOK_APPEND_NTH");
    if (nth == nullptr || ++appends_seen != std::atoi(nth)) return;
    const char* action = std::getenv("DUDOZIVO_HOOK_APPEND_ACTION");
    if (action == nullptr) action = "remove";
    const bool grow = std::strcmp(action, "grow") == 0;
    if (!grow) ::unlink(path);
    if (std::strcmp(action, "directory") == 0) ::mkdir(path, 0755);
    if (grow || std::strcmp(action, "replace") == 0) {
        const int fd = next<OpenFn>("open")(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (::write(fd, "OTHER", 5) != 5) ::unlink(path);
            ::close(fd);
        }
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
    return next<OpenFn>("open")(path, flags, mode);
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
    return next<OpenFn>("open64")(path, flags, mode);
}

int __open_2(const char* path, int flags) {
    before_open(path, flags);
    return next<Open2Fn>("__open_2")(path, flags);
}

int __open64_2(const char* path, int flags) {
    before_open(path, flags);
    return next<Open2Fn>("__open64_2")(path, flags);
}

}  // extern "C"
