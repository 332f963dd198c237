// The program layer on every POSIX system: start-up, the image read at
// 64-bit offsets with pread, and the job beside the run on a second thread
// (pthreads). Files and directories are in
// program_unix.cpp; the copy between files and the read-ahead hint are
// Linux's own in program_linux.cpp, or plain POSIX in program_portable.cpp.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "program.hpp"
#include "program_unix.hpp"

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

namespace platform {

std::int64_t read_at(File f, std::uint64_t offset, unsigned char* buffer, std::size_t n) {
    return read_fully(buffer, n, [f, offset](unsigned char* to, std::size_t want, std::size_t done) -> ssize_t {
        const std::uint64_t at = offset + done;
        if (at > static_cast<std::uint64_t>(INT64_MAX)) return 0;  // past any file's end
        return ::pread(fd_of(f), to, want, static_cast<off_t>(at));
    });
}

namespace {

// The job beside the run. Plain values only, so that nothing of it is
// destroyed at exit before the exit hook has joined the thread.
struct Beside {
    pthread_t thread{};
    bool running = false;
    bool hooked = false;  // end_beside is registered with atexit
    Job job = nullptr;
    void* context = nullptr;
    std::atomic<bool>* stop = nullptr;
};
Beside beside;

void* run_beside(void*) {
    beside.job(beside.context);
    return nullptr;
}

// The job's stack: it sums pieces of the image in buffers of its own, so a
// small one does, and the process's address space stays small.
constexpr std::size_t BESIDE_STACK = std::size_t{1} << 20;

}  // namespace

bool start_beside(Job job, void* context, std::atomic<bool>* stop) {
    if (beside.running) return false;
    if (!beside.hooked) {
        if (std::atexit(end_beside) != 0) return false;
        beside.hooked = true;
    }
    beside.job = job;
    beside.context = context;
    beside.stop = stop;
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    ::pthread_attr_setstacksize(&attr, BESIDE_STACK);  // the default where it is refused
    beside.running = ::pthread_create(&beside.thread, &attr, run_beside, nullptr) == 0;
    ::pthread_attr_destroy(&attr);
    return beside.running;
}

void end_beside() {
    if (!beside.running) return;
    beside.stop->store(true, std::memory_order_release);
    ::pthread_join(beside.thread, nullptr);
    beside.running = false;
}

void yield_cpu() { ::sched_yield(); }

void nap(unsigned microseconds) {
    const timespec brief{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
    ::nanosleep(&brief, nullptr);
}

}  // namespace platform
}  // namespace dudozivo
