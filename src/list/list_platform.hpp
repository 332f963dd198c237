// The file operations the lister needs beyond those of src/image: a
// directory to extract into, and files created inside it. Every function
// reports failure by its result and leaves the reason in errno.
#pragma once

#include "file_platform.hpp"

namespace dudozivo::platform {

// Opens the directory for creating files in it, making it first (one level)
// when it does not exist.
Handle open_directory(const char* path);

// Creates the file `name` inside the directory for writing. It fails with
// EEXIST when anything of that name is there, and never follows a symbolic
// link. With replace, an existing entry that is no directory is removed
// first (a symbolic link itself, never its target; a hard link without
// touching the other names of its file).
Handle create_in_directory(Handle dir, const char* name, bool replace);

// The separator that joins the directory path `dir` and a file name in the
// paths of error lines, or '\0' when dir already ends in one.
char separator_after(const char* dir);

// Closes a directory that open_directory opened.
bool close_directory(Handle dir);

// Why this platform would not create the file name as a plain file in the
// directory, beyond the rules that hold everywhere (no path separator, no
// control byte, not "." or ".."): null when it would.
const char* file_name_reason(const char* file_name);

// Removes the file `name` from the directory (a file left half written).
bool remove_in_directory(Handle dir, const char* name);

}  // namespace dudozivo::platform
