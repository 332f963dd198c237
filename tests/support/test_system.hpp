// What the tests take from the system beyond POSIX, in one place: Linux
// gives all of it. Each `lacks_` function is empty where the system has the
// thing and otherwise holds the reason, for the test to skip with:
//     if (const auto why = lacks_full_device()) GTEST_SKIP() << *why;
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct rusage;

namespace testing_support {

using Lack = std::optional<std::string>;

// /dev/full, on which every write fails with ENOSPC.
Lack lacks_full_device();

// A library preloaded into a program through the environment
// (preload_variable()), as the fault hook is.
Lack lacks_preload();
std::string preload_variable(const std::string& library);  // "LD_PRELOAD=library"

// /proc/self/io, whose rchar counts the bytes a process read (the fault
// hook reports it).
Lack lacks_read_counter();

// A small file system of `size_option` (tmpfs's "size=64k") mounted at the
// existing directory `at`, to fill up; it needs root. unmount_small_disk
// takes it away again, even while files on it are open.
Lack mount_small_disk(const std::string& at, const char* size_option);
void unmount_small_disk(const std::string& at);

// The peak resident memory of a getrusage or wait4 result, in KiB (Linux
// counts ru_maxrss in KiB, macOS in bytes).
long max_rss_kib(const struct rusage& usage);

}  // namespace testing_support
