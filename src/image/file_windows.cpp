// Windows file layer for the writer: the narrow (ANSI) API throughout, so
// paths stay the bytes of the command line, and raw handles, so no byte of
// the image is translated. Windows error codes are turned into errno values
// for the C runtime's error texts.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "file_platform.hpp"
#include "image.hpp"

namespace dudozivo::platform {

namespace {

int errno_for(DWORD error) { return errno_for_windows_error(error); }

HANDLE to_win(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle from_win(HANDLE h) { return h == INVALID_HANDLE_VALUE ? NO_HANDLE : reinterpret_cast<Handle>(h); }

void set_errno_from_last_error() { errno = errno_for(GetLastError()); }

bool is_directory(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The error an open left, EISDIR for a directory, which the plain open
// refuses with "access denied".
void set_errno_for_failed_open(const char* path) {
    const DWORD error = GetLastError();
    errno = error == ERROR_ACCESS_DENIED && is_directory(path)
                ? EISDIR
                : errno_for(error);
}

// Opens without locking the file against other readers or writers.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

bool names_device(const char* path) {
    if (path[0] == '\\' && path[1] == '\\') return false;  // written in full: checked once open
    char full[MAX_PATH + 1];
    const DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
    return n > 0 && n < sizeof full && std::strncmp(full, "\\\\.\\", 4) == 0;
}

Handle open_regular_for_read(const char* path, std::uint64_t* size) {
    if (names_device(path)) {
        errno = EINVAL;
        return NO_HANDLE;
    }
    const HANDLE h = CreateFileA(path, GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_for_failed_open(path);
        return NO_HANDLE;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    int err = 0;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        err = EINVAL;  // a pipe, a console, a device named in full
    } else if (!GetFileInformationByHandle(h, &info)) {
        err = errno_for(GetLastError());
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        err = EISDIR;
    } else if ((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) > MAX_FILE_SIZE) {
        err = EFBIG;
    }
    if (err != 0) {
        CloseHandle(h);
        errno = err;
        return NO_HANDLE;
    }
    *size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return from_win(h);
}

std::int64_t read_up_to(Handle h, unsigned char* buffer, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const std::size_t left = n - done;
        const DWORD ask = left < (DWORD{1} << 30) ? static_cast<DWORD>(left) : DWORD{1} << 30;
        DWORD got = 0;
        if (!ReadFile(to_win(h), buffer + done, ask, &got, nullptr)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            set_errno_from_last_error();
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

namespace {

// The bare name NUL throws the output away, as /dev/null does elsewhere.
bool is_bare_nul(const char* path) {
    return (path[0] | 0x20) == 'n' && (path[1] | 0x20) == 'u' && (path[2] | 0x20) == 'l' && path[3] == '\0';
}

}  // namespace

Handle open_for_write(const char* path, bool append) {
    // Any other name that Windows maps to a device would send the image to
    // a port or the console, or nowhere, as if it had been written.
    if (names_device(path) && !is_bare_nul(path)) {
        errno = EINVAL;
        return NO_HANDLE;
    }
    // Append access alone makes every write land at the current end.
    // Reading the attributes lets each append check that the file is still
    // the image it began.
    const DWORD access = (append ? FILE_APPEND_DATA : GENERIC_WRITE) | FILE_READ_ATTRIBUTES;
    const HANDLE h = CreateFileA(path, access, SHARE_ALL, nullptr,
                                 append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) set_errno_for_failed_open(path);
    return from_win(h);
}

namespace {

bool write_all(HANDLE h, const unsigned char* bytes, std::size_t n) {
    while (n > 0) {
        const DWORD ask = n < (DWORD{1} << 30) ? static_cast<DWORD>(n) : DWORD{1} << 30;
        DWORD put = 0;
        if (!WriteFile(h, bytes, ask, &put, nullptr)) {
            set_errno_from_last_error();
            return false;
        }
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += put;
        n -= put;
    }
    return true;
}

}  // namespace

bool write_padded(Handle h, const unsigned char* bytes, std::size_t n, std::size_t fill) {
    static const unsigned char zeros[4] = {};
    return write_all(to_win(h), bytes, n) && write_all(to_win(h), zeros, fill);
}

bool close_file(Handle h) {
    if (CloseHandle(to_win(h))) return true;
    set_errno_from_last_error();
    return false;
}

FileState state_of(Handle h) {
    FileState state;
    BY_HANDLE_FILE_INFORMATION info{};
    // Devices such as NUL have neither a volume nor a file index.
    if (GetFileType(to_win(h)) != FILE_TYPE_DISK || !GetFileInformationByHandle(to_win(h), &info)) return state;
    state.known = true;
    state.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    state.device = info.dwVolumeSerialNumber;
    state.file = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    state.length = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return state;
}

bool same_existing_file(const char* a, const char* b) {
    // The volume's serial number and the file's index name a file whatever
    // the spelling of its path, hard links included. Opening for no access
    // at all reaches files that others hold locked, and directories.
    BY_HANDLE_FILE_INFORMATION info[2]{};
    const char* paths[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        if (names_device(paths[i])) return false;
        const HANDLE h = CreateFileA(paths[i], 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const bool known = GetFileInformationByHandle(h, &info[i]) != 0;
        CloseHandle(h);
        if (!known) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

}  // namespace dudozivo::platform
