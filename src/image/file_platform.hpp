// The few file operations the writer needs from the platform. Every function
// reports failure by its result and leaves the reason in errno.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dudozivo::platform {

using Handle = std::intptr_t;
constexpr Handle NO_HANDLE = -1;

// Opens an existing file for reading, without blocking on FIFOs or devices,
// and accepts it only when it is a regular file of at most MAX_FILE_SIZE
// bytes: EISDIR for a directory, EINVAL for anything else that is no regular
// file, EFBIG for one that is too large. On success *size is its length.
Handle open_regular_for_read(const char* path, std::uint64_t* size);

// Reads up to n bytes, stopping early only at the end of the file or on an
// error; returns the count read, or -1 on an error.
std::int64_t read_up_to(Handle h, unsigned char* buffer, std::size_t n);

// Opens for writing, creating the file if it is missing: emptied first, or
// with every write landing at the current end when append is set.
Handle open_for_write(const char* path, bool append);

// Writes n bytes and then fill zero bytes (fill < 4); false on any failure,
// a short write on a full disk included.
bool write_padded(Handle h, const unsigned char* bytes, std::size_t n, std::size_t fill);

// Closes the file; false when the close reports an error (data that did not
// reach the disk).
bool close_file(Handle h);

// Which file a handle is open on, and its length. `known` is false where
// the platform cannot tell (a device); `regular` is true for a regular file,
// whose length is meaningful.
struct FileState {
    bool known = false;
    bool regular = false;
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t length = 0;
};
FileState state_of(Handle h);

// True when both paths name existing files and these are one and the same
// (hard links, symbolic links and other spellings included).
bool same_existing_file(const char* a, const char* b);

}  // namespace dudozivo::platform
