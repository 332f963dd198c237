// Entry point of the packer in the page (web/): the page mounts the base and
// the inputs in Emscripten's file system and calls this with the argument
// vector it built, program name first, as main receives it. The console
// lines reach the page through standard output and the error stream.
#include <cstring>
#include <span>

#include "image/image.hpp"
#include "program/program.hpp"
#include "run.hpp"

extern "C" int dudozivo_web_pack(int argc, const char* const* argv) {
    const dudozivo::StartUp start_up = dudozivo::start_program();
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0);
    return dudozivo::finish_program(start_up, dudozivo::run(args));
}

// What an input of `size` bytes at `path` becomes, for the page's warnings
// and its size meter before a build: the name and extension fields of its
// header (NAME_FIELD_SIZE and EXT_FIELD_SIZE bytes, copied to name and ext),
// and the bytes its entry takes in the image; 0 for what the packer leaves
// out (an empty file, one too large for an entry). A size is a double: a
// JavaScript number holds any file's length exactly.
extern "C" double dudozivo_web_entry(const char* path, double size, char* name, char* ext) {
    dudozivo::EntryHeader header;
    const bool packed = size > 0 && size <= static_cast<double>(dudozivo::MAX_FILE_SIZE);
    dudozivo::fill_entry_header(header, path, packed ? static_cast<std::int32_t>(size) : 0);
    std::memcpy(name, header.name, sizeof header.name);
    std::memcpy(ext, header.ext, sizeof header.ext);
    if (!packed) return 0;
    const auto n = static_cast<std::size_t>(size);
    return static_cast<double>(dudozivo::ENTRY_HEADER_SIZE + n + dudozivo::fill_size(n));
}

// The bytes the end record (-c) takes.
extern "C" double dudozivo_web_end_record_size() { return static_cast<double>(dudozivo::ENTRY_HEADER_SIZE); }
