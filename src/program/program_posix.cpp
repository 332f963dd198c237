// The program layer on every POSIX system: start-up, and the image read at
// 64-bit offsets with pread, and run_two's second thread. Files and directories are in
// program_unix.cpp; the copy between files and the read-ahead hint are
// Linux's own in program_linux.cpp, or plain POSIX in program_portable.cpp.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>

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
    std::size_t done = 0;
    while (done < n) {
        if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) break;  // past any file's end
        const ssize_t got = ::pread(fd_of(f), buffer + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

namespace {

// The second thread's side of run_two: the caller bumps `asked` for each
// job, the thread bumps `done` to the same count as the job ends. Each
// counter on its own cache line, so that the side that waits on one does
// not slow the side that writes the other; `sleeping` says that its
// waiter sleeps, so that a bump makes a wake-up call only then.
struct alignas(64) Counter {
    std::atomic<std::uint32_t> value{0};
    std::atomic<std::uint32_t> sleeping{0};
};
struct Beside {
    Counter asked;
    Counter done;
    Job job = nullptr;
    void* context = nullptr;
};
Beside beside_thread;
enum class Second { not_tried, running, none };
Second second = Second::not_tried;

// Returns once `counter` is past `seen`. The other side mostly answers
// within tens of microseconds (a job is one part of an entry, and the
// caller's work between two jobs is short), so it spins, for a bounded
// while, before it sleeps: on a virtual machine the wake-up of a sleeping
// thread can take milliseconds, which a sleep at every job would pay a
// thousand times over a gigabyte.
constexpr std::chrono::milliseconds SPIN_AT_MOST{20};

void wait_past(Counter& counter, std::uint32_t seen) {
    const auto until = std::chrono::steady_clock::now() + SPIN_AT_MOST;
    do {
        for (int i = 0; i < 1024; ++i) {
            if (counter.value.load(std::memory_order_acquire) != seen) return;
        }
    } while (std::chrono::steady_clock::now() < until);
    // Both sides in one order (seq_cst): either the waiter sees the bump,
    // or the bumper sees that it sleeps.
    counter.sleeping.store(1);
    while (counter.value.load() == seen) sleep_while(counter.value, seen);
    counter.sleeping.store(0);
}

void bump(Counter& counter, std::uint32_t n) {
    counter.value.store(n);
    if (counter.sleeping.load() != 0) wake_one(counter.value);
}

void* run_beside(void*) {
    std::uint32_t seen = 0;
    for (;;) {
        wait_past(beside_thread.asked, seen);
        seen = beside_thread.asked.value.load(std::memory_order_acquire);
        if (beside_thread.job == nullptr) return nullptr;  // the program ends
        beside_thread.job(beside_thread.context);
        bump(beside_thread.done, seen);
    }
    return nullptr;
}

pthread_t second_id;

// At the program's end, whichever way it ends (std::exit included): the
// thread is given its last job, none, and joined, so that nothing of it is
// left behind.
void end_second_thread() {
    beside_thread.job = nullptr;
    bump(beside_thread.asked, beside_thread.asked.value.load() + 1);
    ::pthread_join(second_id, nullptr);
}

// The thread, made at the first call; it waits for jobs until the program
// ends.
bool second_thread() {
    if (second == Second::not_tried) {
        second = Second::none;
        if (cpus_to_run_on() > 1 && ::pthread_create(&second_id, nullptr, run_beside, nullptr) == 0) {
            second = Second::running;
            std::atexit(end_second_thread);
        }
    }
    return second == Second::running;
}

}  // namespace

void run_two(Job beside, void* beside_context, Job mine, void* mine_context) {
    if (!second_thread()) {
        mine(mine_context);
        beside(beside_context);
        return;
    }
    beside_thread.job = beside;
    beside_thread.context = beside_context;
    const std::uint32_t n = beside_thread.asked.value.load(std::memory_order_relaxed) + 1;
    bump(beside_thread.asked, n);
    mine(mine_context);
    wait_past(beside_thread.done, n - 1);
}

}  // namespace platform
}  // namespace dudozivo
