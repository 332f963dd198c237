/*
 * Serves bytes of the image from two separate buffers: a table of blocks behind at() and copy(),
 * and a single window behind run(). Both are filled by read_whole, which either delivers every
 * byte asked for, ends the run, or, in quiet mode, sets faulted_ for good. Only read(), the
 * callback for the chain walk, checks its range against the length; the other calls rely on the
 * caller for that.
 */
#include "image_bytes.hpp"

#include <cerrno>
#include <cstring>

namespace dudozivo {
namespace {

// Marks an empty slot. No block has this number, since offsets within the image stay below its
// 64-bit length.
constexpr std::uint64_t NONE = ~std::uint64_t{0};

}  // namespace

ImageBytes::ImageBytes(platform::File f, std::uint64_t length, const char* path, BytesLimits limits)
    : file_(f),
      length_(length),
      path_(path),
      limits_(limits),
      blocks_(new unsigned char[limits.block * limits.blocks]),
      tags_(new std::uint64_t[limits.blocks]),
      run_(new unsigned char[limits.run]) {
    for (unsigned i = 0; i < limits_.blocks; ++i) tags_[i] = NONE;
}

// A non-null stop pointer is what selects quiet mode, so the flag must outlive this object. The
// path stays empty because quiet reads report no error line.
ImageBytes::ImageBytes(platform::File f, std::uint64_t length, BytesLimits limits, QuietReads quiet)
    : ImageBytes(f, length, "", limits) {
    quiet_stop_ = quiet.stop;
}

bool ImageBytes::read_whole(std::uint64_t offset, unsigned char* to, std::size_t n) {
    if (quiet_stop_ != nullptr) {
        // Once faulted_ is set, the short circuit skips all further reads.
        faulted_ = faulted_ || quiet_stop_->load(std::memory_order_relaxed) ||
                   platform::read_at(file_, offset, to, n) != static_cast<std::int64_t>(n);
        return !faulted_;
    }
    const std::int64_t got = platform::read_at(file_, offset, to, n);
    // Fewer bytes than the length promised: the file was cut since it was
    // opened, and its missing bytes must never be read as whatever the
    // buffer held.
    if (got != static_cast<std::int64_t>(n)) {
        // A short read sets no errno, so EIO stands in. The value is taken before the calls below
        // can change errno.
        const int error = got < 0 ? errno : EIO;
        platform::end_beside();       // the reader beside the run reads this file too
        platform::close_file(file_);  // the run ends here: nothing is left open behind it
        platform::end_run_on_image_fault(path_, error);
    }
    return true;
}

const unsigned char* ImageBytes::block(std::uint64_t b) {
    // Blocks share slots: with 64 of them, loading block 64 replaces block 0.
    const std::size_t slot = static_cast<std::size_t>(b % limits_.blocks);
    unsigned char* bytes = blocks_.get() + slot * limits_.block;
    if (tags_[slot] != b) {
        const std::uint64_t from = b * limits_.block;
        // The last block may be short: of 10000 bytes in blocks of 4096, block 2 reads 1808.
        const std::uint64_t left = length_ - from;
        if (read_whole(from, bytes, left < limits_.block ? static_cast<std::size_t>(left) : limits_.block)) {
            tags_[slot] = b;
        }
    }
    return bytes;
}

const unsigned char* ImageBytes::at(std::uint64_t offset, std::size_t n) {
    const std::uint64_t b = offset / limits_.block;
    const std::size_t in = static_cast<std::size_t>(offset % limits_.block);
    if (in + n <= limits_.block) return block(b) + in;
    copy(offset, across_, n);
    return across_;
}

void ImageBytes::copy(std::uint64_t offset, unsigned char* to, std::size_t n) {
    while (n > 0) {
        const std::uint64_t b = offset / limits_.block;
        const std::size_t in = static_cast<std::size_t>(offset % limits_.block);
        // With blocks of 4096, 44 bytes from offset 4090 are taken as 6 and then 38.
        const std::size_t part = n < limits_.block - in ? n : limits_.block - in;
        std::memcpy(to, block(b) + in, part);
        to += part;
        offset += part;
        n -= part;
    }
}

const unsigned char* ImageBytes::run(std::uint64_t offset, std::uint64_t n, std::size_t* got) {
    const std::uint64_t left = length_ - offset;
    std::size_t want = limits_.run;
    if (want > left) want = static_cast<std::size_t>(left);
    if (n < want) want = static_cast<std::size_t>(n);
    // The window is refilled unless it holds all of `want`. It is filled to the full run size even
    // for a small n, so short reads that follow one another share one file read.
    if (offset < run_at_ || offset - run_at_ + want > run_length_) {
        run_at_ = offset;
        run_length_ = left < limits_.run ? static_cast<std::size_t>(left) : limits_.run;
        if (!read_whole(offset, run_.get(), run_length_)) run_length_ = 0;
    }
    *got = want;
    return run_.get() + (offset - run_at_);
}

int ImageBytes::read(void* context, std::uint64_t offset, unsigned char* buffer, unsigned n) {
    auto* bytes = static_cast<ImageBytes*>(context);
    // Testing the offset first keeps the subtraction from wrapping, as offset + n could.
    if (offset > bytes->length_ || bytes->length_ - offset < n) return 0;
    if (n <= sizeof bytes->across_) {
        std::memcpy(buffer, bytes->at(offset, n), n);
    } else {
        bytes->copy(offset, buffer, n);
    }
    return bytes->faulted_ ? 0 : 1;
}

}  // namespace dudozivo
