// The image: the base file's bytes, then for every packed input a 44-byte
// entry header, the input's bytes and zero fill to a multiple of four, and
// optionally a 44-byte end record. The operations below write it; each
// opens what it needs and closes it again before it returns, and reports a
// failure once, on the error stream, in the form "path: text".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/reader.h"
#include "program/program.hpp"

namespace dudozivo {

// The format's constants, as reader.h defines them for loaders and writer alike.
constexpr std::uint32_t ENTRY_MAGIC_NUM = DUDOZIVO_ENTRY_MAGIC_NUM;
constexpr std::uint32_t END_MAGIC_NUM = DUDOZIVO_END_MAGIC_NUM;
constexpr std::size_t ENTRY_HEADER_SIZE = DUDOZIVO_HEADER_SIZE;
constexpr std::size_t NAME_FIELD_SIZE = DUDOZIVO_NAME_FIELD;
constexpr std::size_t EXT_FIELD_SIZE = DUDOZIVO_EXT_FIELD;

// The longest file that the signed 32-bit counts of the image can
// describe; longer ones (2^31 bytes or more) are refused.
constexpr std::uint64_t MAX_FILE_SIZE = 0x7FFFFFFFu;

// The header ahead of every entry, in host form; encode_header() gives the
// 44 bytes as they stand in the image (integers little-endian).
struct EntryHeader {
    std::uint32_t magic = 0;
    char name[NAME_FIELD_SIZE] = {};
    char ext[EXT_FIELD_SIZE] = {};
    std::uint32_t size = 0;
};

// Zero bytes that follow n bytes of data.
constexpr std::size_t fill_size(std::size_t n) { return DUDOZIVO_FILL(n); }

void encode_header(const EntryHeader& header, unsigned char out[ENTRY_HEADER_SIZE]);

// Sets every field of the header: magic ENTRY_MAGIC_NUM, the given size, and
// name and ext from the path's last component (the part after the last '\'
// if the path holds one, else after the last '/'), split at its last '.'.
// A last component without a '.' is all name with an empty extension.
void fill_entry_header(EntryHeader& header, const char* path, std::int32_t size);

// The end record: all zero but for magic END_MAGIC_NUM.
void make_end_record(EntryHeader& header);

// What the writer knows of the output between two of its operations: which
// file the image is, and how long it is. Every operation opens the output
// afresh, so an output removed or replaced in between would otherwise be
// created anew without the base and the entries before.
//
// Once the output is found removed, replaced or written by someone else,
// the mark is lost: the operations that take it write nothing more through
// its path (which may now lead to another file), create nothing there, and
// fail without another error line.
struct OutputMark {
    bool lost = false;   // the output was found to be no longer the image
    bool known = false;  // false: nothing to check against (a device, or not started)
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool regular = false;  // the length is checked for regular files only
    std::uint64_t length = 0;
};

// Copies the base file to the output, replacing whatever the output held.
// Returns the base's length; 0 when the image cannot be started or the base
// is empty. A null path counts as one that cannot be opened. An output that
// is the base, or the file open as standard output or error, is refused
// before it is emptied. With a mark, the output's identity and length are
// noted in it.
std::int32_t copy_base(const char* out_path, const char* base_path, OutputMark* mark = nullptr);

// An input read whole into memory. Only an outcome of read gives an entry:
// an empty input is passed over without a message, and a refused one after
// its error line. `length` 0 (and no bytes) for both.
struct InputFile {
    WholeRead outcome = WholeRead::refused;
    std::int32_t length = 0;
    std::unique_ptr<unsigned char[], FreeBytes> bytes;
};
InputFile read_whole_file(const char* path);

// Appends n bytes and their fill to the output, creating it if it is
// missing. Returns n plus the fill, or -1 when the output cannot be opened
// or written. For the largest inputs (2^31 - 3 to 2^31 - 1 bytes) n plus the
// fill is 2^31, which wraps to INT32_MIN: only -1 means failure.
// With a mark, an output that is no longer the file and length the mark
// holds (removed, replaced, or written by someone else) is reported, the
// mark is lost and the result is -1: nothing is written, and a file that
// is gone is not created anew. Without a mark, or with one of a file the
// platform cannot tell (a device), the output is opened as it is.
std::int32_t append_padded(const char* out_path, const unsigned char* bytes, std::size_t n,
                           OutputMark* mark = nullptr);
constexpr std::int32_t APPEND_FAILED = -1;  // the one result of append_padded that tells failure

// ---- inputs of any length, through one window ------------------------------
//
// An input is read and written a window at a time, so the run's memory is
// the same whatever the inputs' lengths. An input that fits in the window is
// read whole before its header is written, as read_whole_file does; of a
// longer one only its head is read then (the iNES areas are known from its
// first 16 bytes and its length), and the rest while its data is appended,
// mostly without passing through the window at all.

constexpr std::size_t INPUT_WINDOW = std::size_t{2} << 20;
constexpr std::size_t INPUT_HEAD = 4096;

// The window's bytes, allocated by the first open_input that needs them and
// used for every input after.
struct InputWindow {
    std::unique_ptr<unsigned char[], FreeBytes> bytes;
};

// An input opened for packing. Only an outcome of read gives an entry, as
// for read_whole_file: an empty input is passed over without a message, and
// a refused one after its error line. With read, the window holds the
// input's first `first` bytes (all of them when first == length), and
// `file` stays open on the rest until append_input closes it.
struct OpenInput {
    WholeRead outcome = WholeRead::refused;
    const char* path = nullptr;
    platform::FileState state;  // which file was opened, for read
    std::int32_t length = 0;
    std::size_t first = 0;
    platform::File file;
};
OpenInput open_input(const char* path, InputWindow& window);

// True when the input opened is the file that the mark holds as the image:
// an input that came to be the output only when the run created it. Files
// are one only when the platform tells both, by a file number it really
// gave, and their lengths agree.
bool is_marked_output(const OutputMark& mark, const OpenInput& input);

// Sees every piece of an input's bytes, in order, as it is written.
struct PieceWatcher {
    void (*take)(void* context, const unsigned char* bytes, std::size_t n) = nullptr;
    void* context = nullptr;
};

struct InputAppend {
    bool output_ok = true;   // false: the output could not be opened, written, cut or was changed (reported)
    bool input_ok = true;    // false: the input ended early (reported), and its entry was taken back
};

// Appends an input opened with outcome read, and its fill, within one open
// of the output: the window's bytes, then the rest of the input a window at
// a time. Closes the input. The output is marked and checked as by
// append_padded. When the input yields fewer bytes than its length (it
// shrank since it was opened), its error line is written and the output is
// cut back to entry_start, its length before the entry's header (never
// lengthened), so the image holds nothing of the entry; an output that
// cannot be cut (no regular file) is reported.
InputAppend append_input(const char* out_path, OpenInput& input, InputWindow& window, std::uint64_t entry_start,
                         OutputMark* mark, PieceWatcher watcher = {});

}  // namespace dudozivo
