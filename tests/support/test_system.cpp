/*
 * Tells the tests what this system offers, by trying it at run time where the answer can vary and
 * by the platform compiled for elsewhere.
 */
#include "test_system.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__linux__)
#include <sys/mount.h>
#endif

namespace testing_support {

Lack lacks_full_device() {
    if (::access("/dev/full", W_OK) == 0) return std::nullopt;
    // The reason ends in access's own error, such as ENOENT for a missing device or EACCES for one
    // without write permission.
    return std::string("no /dev/full here: ") + std::strerror(errno);
}

Lack lacks_preload() {
#if defined(__linux__)
    return std::nullopt;
#else
    return std::string("the fault hook is preloaded with LD_PRELOAD, which only Linux's loader is known to take");
#endif
}

std::string preload_variable(const std::string& library) { return "LD_PRELOAD=" + library; }

Lack lacks_read_counter() {
    if (::access("/proc/self/io", R_OK) == 0) return std::nullopt;
    return std::string("no /proc/self/io here to count the bytes a process reads");
}

Lack mount_small_disk(const std::string& at, const char* size_option) {
#if defined(__linux__)
    // tmpfs has no backing device, so the first argument is only a label; the size limit travels
    // as mount data.
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, size_option) == 0) return std::nullopt;
    return std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
#else
    static_cast<void>(at);
    static_cast<void>(size_option);
    return std::string("no small tmpfs to mount on this system");
#endif
}

// MNT_DETACH unhooks the directory at once and frees the file system when its last user closes.
void unmount_small_disk(const std::string& at) {
#if defined(__linux__)
    ::umount2(at.c_str(), MNT_DETACH);
#else
    static_cast<void>(at);
#endif
}

long max_rss_kib(const struct rusage& usage) {
#if defined(__APPLE__)
    // Division drops a partial KiB: 2,097,663 bytes give 2048.
    return usage.ru_maxrss / 1024;
#else
    return usage.ru_maxrss;
#endif
}

}  // namespace testing_support
