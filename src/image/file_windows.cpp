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
#include "windows_files.hpp"

namespace dudozivo::platform {

int errno_for_windows_error(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_NO_MORE_FILES:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_NOT_READY:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_DRIVE_LOCKED:
            return EACCES;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_INVALID_HANDLE: return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_FILE_TOO_LARGE: return EFBIG;
        default: return EINVAL;  // ERROR_INVALID_NAME among others: a '*' in a file name
    }
}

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

Handle open_for_write(const char* path, bool append) {
    // Append access alone makes every write land at the current end.
    const HANDLE h = CreateFileA(path, append ? FILE_APPEND_DATA : GENERIC_WRITE, SHARE_ALL, nullptr,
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
