// The program layer on Windows: the narrow (ANSI) API throughout, so paths
// stay the bytes of the command line, and raw handles, so no byte of the
// image or of an extracted file is translated. Windows error codes are
// turned into errno values for the C runtime's error texts.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cmdline.hpp"
#include "program.hpp"

// Keeps the MinGW-w64 start-up from expanding wildcards in the C runtime's
// argument vector: the packer splits and expands the raw command line
// itself, and the lister takes its paths as they were written.
extern "C" {
int _dowildcard = 0;
}

namespace dudozivo {

StartUp start_program() {
    // A process started without a standard output has nothing to show its
    // lines on; it must not end as if they had been read. Files are opened
    // as handles, never as C runtime descriptors, so a missing standard
    // output is never handed on to a file. Windows has no SIGPIPE: a write
    // to a pipe whose reader is gone fails, and the end of the run says so.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    StartUp start_up;
    start_up.stdout_missing = out == nullptr || out == INVALID_HANDLE_VALUE;
    return start_up;
}

int last_write_error() {
    // The C runtime leaves errno unset when a pipe's reader is gone, but
    // Windows still holds the reason.
    const DWORD error = GetLastError();
    return error != 0 ? errno_for_windows_error(error) : EIO;
}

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
        case ERROR_PIPE_NOT_CONNECTED:
            return EPIPE;
        case ERROR_FILE_TOO_LARGE: return EFBIG;
        default: return EINVAL;  // ERROR_INVALID_NAME among others: a '*' in a file name
    }
}

// ---- the command line ----------------------------------------------------

namespace {

bool is_lead_byte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

unsigned to_lower_double(unsigned character) {
    char c[2] = {static_cast<char>(character >> 8), static_cast<char>(character)};
    if (CharLowerBuffA(c, 2) != 2) return character;
    return static_cast<unsigned>(static_cast<unsigned char>(c[0])) << 8 | static_cast<unsigned char>(c[1]);
}

// The code page of the command line and of the names that the narrow API
// returns.
CodePage ansi_code_page() {
    CPINFO info{};
    if (GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1) return {is_lead_byte, to_lower_double};
    return {};
}

bool find_matches(void*, const char* pattern, ArgList& names) {
    WIN32_FIND_DATAA entry;
    const HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return true;  // no match, or no such directory
    bool ok = true;
    do {
        ok = names.push(entry.cFileName);
    } while (ok && FindNextFileA(search, &entry));
    FindClose(search);
    return ok;
}

}  // namespace

bool arguments_from_command_line(ArgList& args) {
    const CodePage code_page = ansi_code_page();
    ArgList split;
    return split_command_line(GetCommandLineA(), code_page, split) &&
           expand_patterns(split, {find_matches, nullptr}, code_page, args);
}

namespace platform {


namespace {

HANDLE to_win(File f) { return reinterpret_cast<HANDLE>(f.value); }
File from_win(HANDLE h) { return File{h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(h)}; }

void set_errno_from_last_error() { errno = errno_for_windows_error(GetLastError()); }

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
                : errno_for_windows_error(error);
}

// Opens without locking the file against other readers or writers.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace


File open_regular_for_read(const char* path, std::uint64_t max_size, std::uint64_t* size) {
    // A name that maps to a device is never opened: a serial port or the
    // console could block or be read from.
    if (is_windows_device_name(path)) {
        errno = EINVAL;
        return File{};
    }
    const HANDLE h = CreateFileA(path, GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_for_failed_open(path);
        return File{};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    int err = 0;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        err = EINVAL;  // a pipe, a console, a device named in full
    } else if (!GetFileInformationByHandle(h, &info)) {
        err = errno_for_windows_error(GetLastError());
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        err = EISDIR;
    } else if ((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) > max_size) {
        err = EFBIG;
    }
    if (err != 0) {
        CloseHandle(h);
        errno = err;
        return File{};
    }
    *size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return from_win(h);
}

std::int64_t read_up_to(File h, unsigned char* buffer, std::size_t n) {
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

File open_for_write(const char* path, bool append) {
    // Any other name that Windows maps to a device would send the image to
    // a port or the console, or nowhere, as if it had been written.
    if (is_windows_device_name(path) && !is_bare_nul(path)) {
        errno = EINVAL;
        return File{};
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

bool write_padded(File h, const unsigned char* bytes, std::size_t n, std::size_t fill) {
    static const unsigned char zeros[4] = {};
    return write_all(to_win(h), bytes, n) && write_all(to_win(h), zeros, fill);
}

// No copy in the kernel here: the bytes go through the buffer.
CopyResult copy_to_end(File in, File out, std::uint64_t n, unsigned char* buffer, std::size_t size) {
    return copy_through_buffer(in, out, n, buffer, size);
}

bool truncate_file(File h, std::uint64_t length) {
    // An output opened for appending has no right to set its end, so a
    // second handle with write access is opened on the same file (not
    // through its path, which may name another file by now).
    const HANDLE writer = ReOpenFile(to_win(h), GENERIC_WRITE, SHARE_ALL, 0);
    if (writer == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return false;
    }
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    bool ok = false;
    if (GetFileType(writer) != FILE_TYPE_DISK) {
        errno = EINVAL;  // a device has no end to set
    } else if (SetFileInformationByHandle(writer, FileEndOfFileInfo, &end, sizeof end)) {
        ok = true;
    } else {
        set_errno_from_last_error();
    }
    CloseHandle(writer);
    return ok;
}

bool close_file(File h) {
    if (CloseHandle(to_win(h))) return true;
    set_errno_from_last_error();
    return false;
}

FileState state_of(File h) {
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

bool map_image(File f, std::uint64_t length, ImageMapping* mapping) {
    *mapping = ImageMapping{};
    if (length == 0) return true;
    if (length > SIZE_MAX) {
        errno = EFBIG;
        return false;
    }
    const HANDLE section = CreateFileMappingA(to_win(f), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (section == nullptr) {
        set_errno_from_last_error();
        return false;
    }
    void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
    if (view == nullptr) {
        set_errno_from_last_error();
        CloseHandle(section);
        return false;
    }
    mapping->bytes = static_cast<const unsigned char*>(view);
    mapping->length = length;
    mapping->handle = reinterpret_cast<std::intptr_t>(section);
    return true;
}

void release_image_pages(const ImageMapping& mapping, std::uint64_t offset, std::uint64_t n) {
    if (mapping.bytes == nullptr || offset >= mapping.length) return;
    if (n > mapping.length - offset) n = mapping.length - offset;
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    const std::uint64_t page = info.dwPageSize;
    const std::uint64_t first = (offset + page - 1) / page * page;
    const std::uint64_t end = (offset + n) / page * page;
    if (end <= first) return;
    // Unlocking pages that are not locked takes them out of the working set
    // (the call then reports ERROR_NOT_LOCKED, which is expected here).
    VirtualUnlock(const_cast<unsigned char*>(mapping.bytes) + first, static_cast<SIZE_T>(end - first));
}

// Windows reads a mapped view's pages in clusters around each fault by
// itself; the view is not marked for scattered reads, so nothing to ask.
void read_image_pages_soon(const ImageMapping&, std::uint64_t, std::uint64_t) {}

// A read of a view whose file was cut raises EXCEPTION_IN_PAGE_ERROR; catching
// it needs structured exception handling around every read of the image,
// which the build's compilers do not share, so the run still ends there.
void fail_on_image_fault(const char*) {}

void unmap_image(ImageMapping& mapping) {
    if (mapping.bytes != nullptr) {
        UnmapViewOfFile(mapping.bytes);
        CloseHandle(reinterpret_cast<HANDLE>(mapping.handle));
    }
    mapping = ImageMapping{};
}

bool same_existing_file(const char* a, const char* b) {
    // The volume's serial number and the file's index name a file whatever
    // the spelling of its path, hard links included. Opening for no access
    // at all reaches files that others hold locked, and directories.
    BY_HANDLE_FILE_INFORMATION info[2]{};
    const char* paths[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        if (is_windows_device_name(paths[i])) return false;
        const HANDLE h = CreateFileA(paths[i], 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const bool known = GetFileInformationByHandle(h, &info[i]) != 0;
        CloseHandle(h);
        if (!known) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// The C runtime's tmpfile makes its file in the root of the current drive,
// which a user's account often may not write: the file goes to the user's
// temporary folder instead, and the system deletes it when it is closed.
std::FILE* open_scratch_file() {
    char dir[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n > MAX_PATH) return nullptr;
    char path[MAX_PATH + 1];
    if (GetTempFileNameA(dir, "dzv", 0, path) == 0) return nullptr;
    const HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DeleteFileA(path);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "w+b");
    if (f == nullptr) _close(fd);
    return f;
}

bool seek_scratch_file(std::FILE* f, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
}


// ---- directories ---------------------------------------------------------
//
// Windows has no call that creates a file relative to an open directory, so
// a Directory stands for a record that keeps the directory's path; the
// directory itself is held open while the files are created, and without
// delete sharing, so it cannot be renamed or removed and replaced by another
// under the tool.

namespace {

struct DirectoryRecord {
    HANDLE held;
    std::size_t prefix_length;  // the path with its separator, before the file name
    char path[MAX_PATH];        // the prefix, then room for one file name
};

DirectoryRecord* record_of(Directory dir) { return reinterpret_cast<DirectoryRecord*>(dir.value); }

// The path of `name` in the directory, or null with ENAMETOOLONG when it
// does not fit in the narrow API's limit.
const char* path_in(DirectoryRecord* dir, const char* name) {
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

Directory open_directory(const char* path) {
    std::size_t n = std::strlen(path);
    if (n + 2 >= MAX_PATH) {
        errno = ENAMETOOLONG;
        return Directory{};
    }
    if (is_windows_device_name(path)) {
        errno = ENOTDIR;
        return Directory{};
    }
    if (!CreateDirectoryA(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        set_errno_from_last_error();
        return Directory{};
    }
    // Read and write sharing only: while it is held open, the directory
    // can be neither renamed nor removed.
    const HANDLE held = CreateFileA(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        set_errno_from_last_error();
        return Directory{};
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
    auto* dir = err == 0 ? static_cast<DirectoryRecord*>(std::malloc(sizeof(DirectoryRecord))) : nullptr;
    if (dir == nullptr) {
        CloseHandle(held);
        errno = err != 0 ? err : ENOMEM;
        return Directory{};
    }
    dir->held = held;
    std::memcpy(dir->path, path, n);
    if (const char separator = separator_after(path); separator != '\0') dir->path[n++] = separator;
    dir->prefix_length = n;
    dir->path[n] = '\0';
    return Directory{reinterpret_cast<std::intptr_t>(dir)};
}

char separator_after(const char* dir) {
    // After "C:" no separator: that names the current directory of drive C.
    const std::size_t n = std::strlen(dir);
    return n > 0 && std::strchr("\\/:", dir[n - 1]) != nullptr ? '\0' : '\\';
}

bool close_directory(Directory dir) {
    DirectoryRecord* d = record_of(dir);
    const bool ok = CloseHandle(d->held) != 0;
    if (!ok) set_errno_from_last_error();
    std::free(d);
    return ok;
}

const char* file_name_reason(const char* file_name) { return windows_file_name_reason(file_name); }

File create_in_directory(Directory dir, const char* name, bool replace) {
    const char* path = path_in(record_of(dir), name);
    if (path == nullptr) return File{};
    HANDLE h = create_new(path);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (!replace || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)) {
            errno = errno_for_windows_error(error);
            return File{};
        }
        // The attributes of the name itself, a link's and not its target's.
        const DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            errno = EISDIR;  // a directory, or a link to one that counts as one
            return File{};
        }
        // DeleteFileA removes a symbolic link itself, never its target.
        if (!DeleteFileA(path) && GetLastError() != ERROR_FILE_NOT_FOUND) {
            set_errno_from_last_error();
            return File{};
        }
        h = create_new(path);
        if (h == INVALID_HANDLE_VALUE) {
            set_errno_from_last_error();
            return File{};
        }
    }
    return from_win(h);
}

bool remove_in_directory(Directory dir, const char* name) {
    const char* path = path_in(record_of(dir), name);
    return path != nullptr && DeleteFileA(path) != 0;
}


}  // namespace platform
}  // namespace dudozivo
