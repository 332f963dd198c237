// The image read in pieces through the program layer, at 64-bit offsets,
// into buffers of the lister's own: a few blocks held for the headers that
// the walks read here and there, and one run of bytes for the passes that
// read front to back (the sums, the extraction, the scans of the search).
// Memory stays what the buffers take, whatever the image's length. Every
// read lies within the length the image had when it was opened; a file that
// no longer holds those bytes ends the run with its error line, but for the
// reader beside the run, which only notes it (QuietReads).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/reader.h"
#include "program/program.hpp"

namespace dudozivo {

// How the reads are cut; tests take small ones to reach the edges.
struct BytesLimits {
    std::size_t block = std::size_t{4} << 10;   // bytes of a header block
    unsigned blocks = 64;                        // header blocks held
    std::size_t run = std::size_t{128} << 10;    // bytes of the run: what one pass reads at a time
};

// Reads for a reader beside the run, which must never end it: a read that
// fails or comes short, and any read once *stop is set, leaves the bytes
// unread and faulted() true instead.
struct QuietReads {
    const std::atomic<bool>* stop;
};

class ImageBytes {
public:
    // The open image of `length` bytes (it stays open: the caller closes
    // it after, but for a run that a failed read ends, which closes it
    // first); `path` names it in the error line, and must stay valid.
    ImageBytes(platform::File f, std::uint64_t length, const char* path, BytesLimits limits = {});
    // The same image read quietly: no read ends the run.
    ImageBytes(platform::File f, std::uint64_t length, BytesLimits limits, QuietReads quiet);
    ImageBytes(const ImageBytes&) = delete;
    ImageBytes& operator=(const ImageBytes&) = delete;

    std::uint64_t length() const { return length_; }

    // The n bytes (at most 64) from `offset` on, which the image must hold:
    // valid until the next call of at() or copy().
    const unsigned char* at(std::uint64_t offset, std::size_t n);
    // The n bytes from `offset` on into `to`.
    void copy(std::uint64_t offset, unsigned char* to, std::size_t n);
    // The bytes from `offset` on, at most n of them and at least as many of
    // them as the run holds (fewer only at the image's end): *got says how
    // many. Valid until the next call of run().
    const unsigned char* run(std::uint64_t offset, std::uint64_t n, std::size_t* got);
    // The run's size: the most one call of run() gives.
    std::size_t run_size() const { return limits_.run; }

    // reader.h's read function over `context`, an ImageBytes: 0 for bytes
    // the image does not hold (or, read quietly, could not be read).
    static int read(void* context, std::uint64_t offset, unsigned char* buffer, unsigned n);

    // Read quietly: a read failed (or was stopped), and what the calls gave
    // since is not the image's.
    bool faulted() const { return faulted_; }

private:
    platform::File file_;
    std::uint64_t length_;
    const char* path_;
    BytesLimits limits_;
    std::unique_ptr<unsigned char[]> blocks_;  // blocks_ slots of `block` bytes: block b in slot b % blocks
    std::unique_ptr<std::uint64_t[]> tags_;    // the block each slot holds, or NONE
    std::unique_ptr<unsigned char[]> run_;
    std::uint64_t run_at_ = 0;
    std::size_t run_length_ = 0;
    unsigned char across_[64];  // bytes of at() that straddle two blocks
    const std::atomic<bool>* quiet_stop_ = nullptr;  // read quietly: stops reading once set
    bool faulted_ = false;

    // Block b in its slot.
    const unsigned char* block(std::uint64_t b);
    // Reads [offset, offset + n) into `to`, all of it, or ends the run (or,
    // read quietly, returns false).
    bool read_whole(std::uint64_t offset, unsigned char* to, std::size_t n);
};

// One entry of the chain, as the lister's walk reads it (reader.h's 64-bit
// walk over ImageBytes::read): its offset, its size and its header's bytes.
struct Entry : dudozivo_read64_entry {
    const char* name() const { return reinterpret_cast<const char*>(header + DUDOZIVO_NAME_OFFSET); }
    const char* ext() const { return reinterpret_cast<const char*>(header + DUDOZIVO_EXT_OFFSET); }
    std::uint64_t data_offset() const { return offset + DUDOZIVO_HEADER_SIZE; }
};

// A walk over the image's chain from `start`.
inline dudozivo_read64_walk walk_from(ImageBytes& image, std::uint64_t start) {
    dudozivo_read64_walk walk{};
    walk.read = ImageBytes::read;
    walk.context = &image;
    walk.length = image.length();
    dudozivo_read64_begin(&walk, start);
    return walk;
}

}  // namespace dudozivo
