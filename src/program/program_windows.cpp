// The program layer on Windows. Paths are the ANSI bytes of the command
// line; each is turned into the wide form as the narrow API itself would
// turn it, and one too long for the plain form is given in the long form
// (\\?\), so that no path fails for its length alone. Raw handles, so no
// byte of the image or of an extracted file is translated. Windows error
// codes are turned into errno values for the C runtime's error texts.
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
#include <cwchar>
#include <string_view>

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

void begin_stdout_write() {
    errno = 0;
    SetLastError(0);
}

int last_write_error() {
    // The C runtime leaves errno unset when a pipe's reader is gone, or
    // sets EINVAL for it in some of its functions (fputs), but Windows
    // still holds the reason.
    const DWORD error = GetLastError();
    if (error != 0) return errno_for_windows_error(error);
    return errno != 0 ? errno : EIO;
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

// The code page of the file names: the ANSI one, unless the process was
// switched to the OEM one.
UINT file_code_page() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

// One character in the ANSI code page, only when it converts back to itself:
// no look-alike ('a' for 'ā', '\\' for a yen sign) and no '?' stand-in.
std::size_t narrow_character(void*, const char16_t* units, std::size_t count, char* out) {
    const auto* wide = reinterpret_cast<const wchar_t*>(units);
    const UINT code_page = CP_ACP;
    const bool utf8 = GetACP() == CP_UTF8;
    BOOL used_default = FALSE;
    const int n = WideCharToMultiByte(code_page, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(count), out, 8,
                                      nullptr, utf8 ? nullptr : &used_default);
    if (n <= 0 || used_default) return 0;
    wchar_t back[4];
    const int m = MultiByteToWideChar(code_page, 0, out, n, back, 4);
    if (m != static_cast<int>(count) || std::memcmp(back, wide, count * sizeof(wchar_t)) != 0) return 0;
    return static_cast<std::size_t>(n);
}

}  // namespace

namespace platform {
namespace {

// A path for the wide API, or null with errno set (ENAMETOOLONG, ENOMEM).
class WidePath {
public:
    explicit WidePath(const char* path);
    ~WidePath() { std::free(text_); }
    WidePath(const WidePath&) = delete;
    WidePath& operator=(const WidePath&) = delete;
    const wchar_t* get() const { return text_; }

private:
    wchar_t* text_ = nullptr;
};

// The longest path that every call takes in the plain form: directories
// must leave room for an 8.3 name below MAX_PATH.
constexpr std::size_t PLAIN_PATH_MAX = MAX_PATH - 12;
constexpr std::size_t LONG_PATH_MAX = 32767;

WidePath::WidePath(const char* path) {
    // As the narrow API converts, so that a path reaches the file it would
    // reach through it.
    const int n = MultiByteToWideChar(file_code_page(), 0, path, -1, nullptr, 0);
    if (n <= 0) {
        errno = EINVAL;
        return;
    }
    auto* plain = static_cast<wchar_t*>(std::malloc(static_cast<std::size_t>(n) * sizeof(wchar_t)));
    if (plain == nullptr) {
        errno = ENOMEM;
        return;
    }
    MultiByteToWideChar(file_code_page(), 0, path, -1, plain, n);
    const std::size_t length = static_cast<std::size_t>(n) - 1;
    const bool long_form_already = length >= 4 && plain[0] == L'\\' && plain[1] == L'\\' &&
                                   (plain[2] == L'?' || plain[2] == L'.') && plain[3] == L'\\';
    if (length < PLAIN_PATH_MAX || long_form_already) {
        text_ = plain;
        return;
    }
    // The long form takes the full path, with '\' only and no "." or ".."
    // left: the system resolves it as it would the plain form.
    const DWORD full_n = GetFullPathNameW(plain, 0, nullptr, nullptr);
    auto* full = full_n > 0 ? static_cast<wchar_t*>(std::malloc((full_n + 8) * sizeof(wchar_t))) : nullptr;
    const DWORD got = full != nullptr ? GetFullPathNameW(plain, full_n, full + 8, nullptr) : 0;
    std::free(plain);
    if (got == 0 || got >= full_n) {
        std::free(full);
        errno = full == nullptr && full_n > 0 ? ENOMEM : ENAMETOOLONG;
        return;
    }
    wchar_t* body = full + 8;
    const wchar_t* prefix = L"\\\\?\\";
    if (body[0] == L'\\' && body[1] == L'\\') {  // \\server\share: \\?\UNC\server\share
        prefix = L"\\\\?\\UNC";
        body += 1;
    }
    const std::size_t prefix_n = std::wcslen(prefix);
    if (std::wcslen(body) + prefix_n > LONG_PATH_MAX) {
        std::free(full);
        errno = ENAMETOOLONG;
        return;
    }
    wchar_t* start = body - prefix_n;
    std::memcpy(start, prefix, prefix_n * sizeof(wchar_t));
    std::memmove(full, start, (std::wcslen(start) + 1) * sizeof(wchar_t));
    text_ = full;
}

bool find_matches(void*, const char* pattern, ArgList& names) {
    const WidePath wide(pattern);
    if (wide.get() == nullptr) return errno != ENOMEM;  // no match
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(wide.get(), &entry);
    if (search == INVALID_HANDLE_VALUE) return true;  // no match, or no such directory
    bool ok = true;
    do {
        ok = push_narrowed(names, reinterpret_cast<const char16_t*>(entry.cFileName), {narrow_character, nullptr});
    } while (ok && FindNextFileW(search, &entry));
    FindClose(search);
    return ok;
}

}  // namespace
}  // namespace platform

bool arguments_from_command_line(ArgList& args, bool expand) {
    const CodePage code_page = ansi_code_page();
    const auto* line = reinterpret_cast<const char16_t*>(GetCommandLineW());
    if (!expand) return split_wide_command_line(line, {narrow_character, nullptr}, code_page, args);
    ArgList split;
    return split_wide_command_line(line, {narrow_character, nullptr}, code_page, split) &&
           expand_patterns(split, {platform::find_matches, nullptr}, code_page, args);
}

namespace platform {


namespace {

HANDLE to_win(File f) { return reinterpret_cast<HANDLE>(f.value); }
File from_win(HANDLE h) { return File{h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(h)}; }

void set_errno_from_last_error() { errno = errno_for_windows_error(GetLastError()); }

bool is_directory(const char* path) {
    const WidePath wide(path);
    const DWORD attributes = wide.get() != nullptr ? GetFileAttributesW(wide.get()) : INVALID_FILE_ATTRIBUTES;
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
    const WidePath wide(path);
    if (wide.get() == nullptr) return File{};
    const HANDLE h = CreateFileW(wide.get(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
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

namespace {

// Reads until `n` bytes are in or the file ends, at most 1 GiB per ReadFile
// (whose count is a DWORD): from the file's position, or from `offset` when
// `at_offset` is set. The count read, or -1 with errno set.
std::int64_t read_fully(File h, bool at_offset, std::uint64_t offset, unsigned char* buffer, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const std::size_t left = n - done;
        const DWORD ask = left < (DWORD{1} << 30) ? static_cast<DWORD>(left) : DWORD{1} << 30;
        // On a handle opened for synchronous reads, the offset in the
        // OVERLAPPED structure says where the read begins.
        const std::uint64_t at = offset + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!ReadFile(to_win(h), buffer + done, ask, &got, at_offset ? &where : nullptr)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            set_errno_from_last_error();
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

}  // namespace

std::int64_t read_up_to(File h, unsigned char* buffer, std::size_t n) {
    return read_fully(h, false, 0, buffer, n);
}

namespace {

// The bare name NUL throws the output away, as /dev/null does elsewhere.
bool is_bare_nul(const char* path) {
    return (path[0] | 0x20) == 'n' && (path[1] | 0x20) == 'u' && (path[2] | 0x20) == 'l' && path[3] == '\0';
}

File open_output(const char* path, bool append, DWORD disposition) {
    // Any other name that Windows maps to a device would send the image to
    // a port or the console, or nowhere, as if it had been written.
    if (is_windows_device_name(path) && !is_bare_nul(path)) {
        errno = EINVAL;
        return File{};
    }
    const WidePath wide(path);
    if (wide.get() == nullptr) return File{};
    // Append access alone makes every write land at the current end.
    // Reading the attributes lets each append check that the file is still
    // the image it began.
    const DWORD access = (append ? FILE_APPEND_DATA : GENERIC_WRITE) | FILE_READ_ATTRIBUTES;
    const HANDLE h = CreateFileW(wide.get(), access, SHARE_ALL, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) set_errno_for_failed_open(path);
    return from_win(h);
}

}  // namespace

File open_for_write(const char* path, bool append) {
    return open_output(path, append, append ? OPEN_ALWAYS : CREATE_ALWAYS);
}

// A path here leads to a file or a directory, or to a device by a name
// that open_output refuses: opening another file does nothing to it.
File open_existing_for_append(const char* path, const FileState&) { return open_output(path, true, OPEN_EXISTING); }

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

std::int64_t read_at(File h, std::uint64_t offset, unsigned char* buffer, std::size_t n) {
    return read_fully(h, true, offset, buffer, n);
}

// Windows reads ahead of sequential reads by itself.
void read_ahead(File) {}

// The programs run on one thread on Windows.
bool start_beside(Job, void*, std::atomic<bool>*) { return false; }
void end_beside() {}
unsigned cpus_to_run_on() { return 1; }
int current_cpu() { return -1; }
void yield_cpu() { ::SwitchToThread(); }
void nap(unsigned microseconds) { ::Sleep(microseconds / 1000); }

namespace {

// What names a file on a disk whatever the spelling of its path, hard links
// included: the volume's serial number and the file's index. Where a system
// reports no index (0, as Wine can on some file systems) the file is not
// known; and two files count as one only when their length and times agree
// as well, so that numbers a system makes up never join two files.
struct Identity {
    bool known = false;
    BY_HANDLE_FILE_INFORMATION info{};
};

Identity identity_of(HANDLE h) {
    Identity id;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &id.info)) return id;
    id.known = id.info.nFileIndexHigh != 0 || id.info.nFileIndexLow != 0;
    return id;
}

bool same_time(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

bool same_identity(const Identity& a, const Identity& b) {
    return a.known && b.known && a.info.dwVolumeSerialNumber == b.info.dwVolumeSerialNumber &&
           a.info.nFileIndexHigh == b.info.nFileIndexHigh && a.info.nFileIndexLow == b.info.nFileIndexLow &&
           a.info.nFileSizeHigh == b.info.nFileSizeHigh && a.info.nFileSizeLow == b.info.nFileSizeLow &&
           same_time(a.info.ftLastWriteTime, b.info.ftLastWriteTime) &&
           same_time(a.info.ftCreationTime, b.info.ftCreationTime);
}

// The full path that the system gives the open file, or an empty one.
struct FinalPath {
    wchar_t text[LONG_PATH_MAX + 1];
    bool known = false;
};

bool final_path(HANDLE h, FinalPath& out) {
    const DWORD n = GetFinalPathNameByHandleW(h, out.text, LONG_PATH_MAX, FILE_NAME_NORMALIZED);
    out.known = n > 0 && n < LONG_PATH_MAX;
    return out.known;
}

// Two open files on disks are one: the same identity where both are known,
// else the same full path.
bool same_open_file(HANDLE a, HANDLE b) {
    const Identity ia = identity_of(a), ib = identity_of(b);
    if (ia.known && ib.known) return same_identity(ia, ib);
    if (GetFileType(a) != FILE_TYPE_DISK || GetFileType(b) != FILE_TYPE_DISK) return false;
    auto* paths = static_cast<FinalPath*>(std::malloc(2 * sizeof(FinalPath)));
    if (paths == nullptr) return false;
    const bool same = final_path(a, paths[0]) && final_path(b, paths[1]) &&
                      CompareStringOrdinal(paths[0].text, -1, paths[1].text, -1, TRUE) == CSTR_EQUAL;
    std::free(paths);
    return same;
}

// Opens an existing file or directory to read its attributes only: that reaches
// files that others hold locked, and never changes them. Device names are
// not opened.
HANDLE open_to_look(const char* path) {
    if (is_windows_device_name(path)) return INVALID_HANDLE_VALUE;
    const WidePath wide(path);
    if (wide.get() == nullptr) return INVALID_HANDLE_VALUE;
    return CreateFileW(wide.get(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr);
}

}  // namespace

bool same_existing_file(const char* a, const char* b) {
    const HANDLE ha = open_to_look(a);
    if (ha == INVALID_HANDLE_VALUE) return false;
    const HANDLE hb = open_to_look(b);
    const bool same = hb != INVALID_HANDLE_VALUE && same_open_file(ha, hb);
    if (hb != INVALID_HANDLE_VALUE) CloseHandle(hb);
    CloseHandle(ha);
    return same;
}

StandardStream standard_stream_named(const char* path) {
    // Only a file on a disk can be both: consoles and pipes have no name
    // that the output could be given, but for the device names refused
    // anyway.
    const HANDLE h = open_to_look(path);
    if (h == INVALID_HANDLE_VALUE) return StandardStream::none;
    StandardStream stream = StandardStream::none;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE && same_open_file(h, out)) {
        stream = StandardStream::output;
    } else if (err != nullptr && err != INVALID_HANDLE_VALUE && same_open_file(h, err)) {
        stream = StandardStream::error;
    }
    CloseHandle(h);
    return stream;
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

// The longest file name that an entry gives: its name and extension fields
// and the dot between.
constexpr std::size_t FILE_NAME_ROOM = 64;

struct DirectoryRecord {
    HANDLE held;
    std::size_t prefix_length;  // the path with its separator, before the file name
    unsigned counter;           // for the names of files that replace others
    char path[1];               // the prefix, then room for one file name (allocated to fit)
};

DirectoryRecord* record_of(Directory dir) { return reinterpret_cast<DirectoryRecord*>(dir.value); }

// The path of `name` in the directory, or null with ENAMETOOLONG for a name
// longer than any entry gives.
const char* path_in(DirectoryRecord* dir, const char* name) {
    const std::size_t n = std::strlen(name);
    if (n >= FILE_NAME_ROOM) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(dir->path + dir->prefix_length, name, n + 1);
    return dir->path;
}

HANDLE create_new(const char* path, DWORD access = GENERIC_WRITE, DWORD share = 0) {
    const WidePath wide(path);
    if (wide.get() == nullptr) {
        SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    // CREATE_NEW fails on any existing name, and the reparse-point flag
    // keeps a symbolic link or junction of that name from being followed.
    const HANDLE h = CreateFileW(wide.get(), access, share, nullptr, CREATE_NEW,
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

// Deletes the file open on h, by its handle, as it closes.
void delete_on_close(HANDLE h) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// Puts a new file in the place of the existing entry at path, which is no
// directory: the new file is made under a name of its own in the directory
// and renamed over the entry. A rename replaces the entry itself, so a
// symbolic link is replaced and never followed (its target stays as it
// was), and a hard link leaves the other names of its file alone.
HANDLE replace_entry(DirectoryRecord* dir, const char* path) {
    const WidePath target(path);
    if (target.get() == nullptr) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD full_n = GetFullPathNameW(target.get(), 0, nullptr, nullptr);
    const std::size_t info_size = sizeof(FILE_RENAME_INFO) + (full_n + 1) * sizeof(wchar_t);
    auto* rename = full_n > 0 ? static_cast<FILE_RENAME_INFO*>(std::calloc(1, info_size)) : nullptr;
    if (rename == nullptr) {
        SetLastError(full_n > 0 ? ERROR_NOT_ENOUGH_MEMORY : GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    const DWORD got = GetFullPathNameW(target.get(), full_n + 1, rename->FileName, nullptr);
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = got * sizeof(wchar_t);

    // The new file's own name: the entry's, after a prefix no entry gives
    // (a name with '~' and the process's number), retried on a clash.
    const std::size_t name_at = dir->prefix_length;
    char saved[FILE_NAME_ROOM];
    std::memcpy(saved, dir->path + name_at, std::strlen(dir->path + name_at) + 1);
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE && error == ERROR_FILE_EXISTS; ++attempt) {
        std::snprintf(dir->path + name_at, FILE_NAME_ROOM + 32, "~dzv%lx.%x.tmp",
                      static_cast<unsigned long>(GetCurrentProcessId()), ++dir->counter);
        h = create_new(dir->path, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE);
        if (h == INVALID_HANDLE_VALUE) error = GetLastError();
    }
    std::memcpy(dir->path + name_at, saved, std::strlen(saved) + 1);
    if (got == 0 || got > full_n) {
        error = ERROR_FILENAME_EXCED_RANGE;
        if (h != INVALID_HANDLE_VALUE) {
            delete_on_close(h);
            CloseHandle(h);
            h = INVALID_HANDLE_VALUE;
        }
    } else if (h != INVALID_HANDLE_VALUE && !SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(info_size))) {
        error = GetLastError();
        delete_on_close(h);
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    std::free(rename);
    if (h == INVALID_HANDLE_VALUE) SetLastError(error);
    return h;
}

}  // namespace

Directory open_directory(const char* path) {
    const std::size_t n = std::strlen(path);
    if (is_windows_device_name(path)) {
        errno = ENOTDIR;
        return Directory{};
    }
    const WidePath wide(path);
    if (wide.get() == nullptr) return Directory{};
    if (!CreateDirectoryW(wide.get(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        set_errno_from_last_error();
        return Directory{};
    }
    // Read and write sharing only: while it is held open, the directory
    // can be neither renamed nor removed.
    const HANDLE held = CreateFileW(wide.get(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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
    // Room for the path, a separator, and a file name or a replacing one's.
    auto* dir = err == 0 ? static_cast<DirectoryRecord*>(std::malloc(sizeof(DirectoryRecord) + n + FILE_NAME_ROOM + 40))
                         : nullptr;
    if (dir == nullptr) {
        CloseHandle(held);
        errno = err != 0 ? err : ENOMEM;
        return Directory{};
    }
    dir->held = held;
    dir->counter = 0;
    std::size_t prefix = n;
    std::memcpy(dir->path, path, n);
    if (const char separator = separator_after(path); separator != '\0') dir->path[prefix++] = separator;
    dir->prefix_length = prefix;
    dir->path[prefix] = '\0';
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
    DirectoryRecord* record = record_of(dir);
    const char* path = path_in(record, name);
    if (path == nullptr) return File{};
    HANDLE h = create_new(path);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (!replace || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)) {
            errno = errno_for_windows_error(error);
            return File{};
        }
        if (is_directory(path)) {
            errno = EISDIR;  // a directory, or a link to one that counts as one
            return File{};
        }
        h = replace_entry(record, path);
        if (h == INVALID_HANDLE_VALUE) {
            set_errno_from_last_error();
            return File{};
        }
    }
    return from_win(h);
}

bool remove_in_directory(Directory dir, const char* name) {
    const char* path = path_in(record_of(dir), name);
    if (path == nullptr) return false;
    const WidePath wide(path);
    return wide.get() != nullptr && DeleteFileW(wide.get()) != 0;
}

}  // namespace platform
}  // namespace dudozivo
