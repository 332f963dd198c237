// Windows file layer for extraction, with the narrow (ANSI) API like the
// writer's. Windows has no call that creates a file relative to an open
// directory, so the directory handle stands for a record that keeps the
// directory's path; the directory itself is held open while the files are
// created, and without delete sharing, so it cannot be renamed or removed
// and replaced by another under the tool.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "extract.hpp"
#include "list_platform.hpp"
#include "windows_files.hpp"

namespace dudozivo::platform {
namespace {

struct Directory {
    HANDLE held;
    std::size_t prefix_length;  // the path with its separator, before the file name
    char path[MAX_PATH];        // the prefix, then room for one file name
};

Directory* to_directory(Handle dir) { return reinterpret_cast<Directory*>(dir); }

void set_errno_from_last_error() { errno = errno_for_windows_error(GetLastError()); }

// The path of `name` in the directory, or null with ENAMETOOLONG when it
// does not fit in the narrow API's limit.
const char* path_in(Directory* dir, const char* name) {
    const std::size_t n = std::strlen(name);
    if (dir->prefix_length + n >= sizeof dir->path) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(dir->path + dir->prefix_length, name, n + 1);
    return dir->path;
}

HANDLE create_new(const char* path) {
    // CREATE_NEW fails on any existing name, and the reparse-point flag
    // keeps a symbolic link or junction of that name from being followed.
    const HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // The names that Windows maps to devices are refused before this; should
    // one still have opened a device, nothing is written to it.
    if (h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

}  // namespace

Handle open_directory(const char* path) {
    std::size_t n = std::strlen(path);
    if (n + 2 >= MAX_PATH) {
        errno = ENAMETOOLONG;
        return NO_HANDLE;
    }
    if (names_device(path)) {
        errno = ENOTDIR;
        return NO_HANDLE;
    }
    if (!CreateDirectoryA(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        set_errno_from_last_error();
        return NO_HANDLE;
    }
    // Read and write sharing only: while it is held open, the directory
    // can be neither renamed nor removed.
    const HANDLE held = CreateFileA(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return NO_HANDLE;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    int err = 0;
    if (GetFileType(held) != FILE_TYPE_DISK) {
        err = ENOTDIR;  // a device named in full
    } else if (!GetFileInformationByHandle(held, &info)) {
        err = errno_for_windows_error(GetLastError());
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        err = ENOTDIR;
    }
    auto* dir = err == 0 ? static_cast<Directory*>(std::malloc(sizeof(Directory))) : nullptr;
    if (dir == nullptr) {
        CloseHandle(held);
        errno = err != 0 ? err : ENOMEM;
        return NO_HANDLE;
    }
    dir->held = held;
    std::memcpy(dir->path, path, n);
    if (const char separator = separator_after(path); separator != '\0') dir->path[n++] = separator;
    dir->prefix_length = n;
    dir->path[n] = '\0';
    return reinterpret_cast<Handle>(dir);
}

char separator_after(const char* dir) {
    // After "C:" no separator: that names the current directory of drive C.
    const std::size_t n = std::strlen(dir);
    return n > 0 && std::strchr("\\/:", dir[n - 1]) != nullptr ? '\0' : '\\';
}

bool close_directory(Handle dir) {
    Directory* d = to_directory(dir);
    const bool ok = CloseHandle(d->held) != 0;
    if (!ok) set_errno_from_last_error();
    std::free(d);
    return ok;
}

const char* file_name_reason(const char* file_name) { return windows_file_name_reason(file_name); }

Handle create_in_directory(Handle dir, const char* name, bool replace) {
    const char* path = path_in(to_directory(dir), name);
    if (path == nullptr) return NO_HANDLE;
    HANDLE h = create_new(path);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (!replace || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)) {
            errno = errno_for_windows_error(error);
            return NO_HANDLE;
        }
        // The attributes of the name itself, a link's and not its target's.
        const DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            errno = EISDIR;  // a directory, or a link to one that counts as one
            return NO_HANDLE;
        }
        // DeleteFileA removes a symbolic link itself, never its target.
        if (!DeleteFileA(path) && GetLastError() != ERROR_FILE_NOT_FOUND) {
            set_errno_from_last_error();
            return NO_HANDLE;
        }
        h = create_new(path);
        if (h == INVALID_HANDLE_VALUE) {
            set_errno_from_last_error();
            return NO_HANDLE;
        }
    }
    return reinterpret_cast<Handle>(h);
}

bool remove_in_directory(Handle dir, const char* name) {
    const char* path = path_in(to_directory(dir), name);
    return path != nullptr && DeleteFileA(path) != 0;
}

}  // namespace dudozivo::platform
