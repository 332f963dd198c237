// The program layer on every POSIX system: start-up and the image read at
// 64-bit offsets. Files and directories are in program_unix.cpp; the copy
// between files and the read-ahead hint are Linux's own in
// program_linux.cpp, or plain POSIX in program_portable.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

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

}  // namespace dudozivo
