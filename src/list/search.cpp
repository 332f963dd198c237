#include "search.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <vector>


namespace dudozivo {
namespace {

// Marks of records known to lead to a broken end beyond the window. Only a
// record that holds the entry magic number is marked (a walk that comes to
// any other stops there at once), and two of those numbers stand at least
// four bytes apart, so one bit for every four bytes of the image tells them
// all. The bits go in blocks: in a scratch file, of which a few blocks are
// held in memory; or, where no scratch file can be had (no usable
// temporary folder), in memory alone, every block that holds a mark, up to
// `memory_blocks` of them, and each given back once the scan has passed it.
// Marks are only ever added; one lost (a block past that bound, a write
// that failed) only makes the search slower, since a mark tells nothing but
// that a walk from there need not be made again.
class FarMarks {
public:
    FarMarks(ImageBytes& image, const SearchLimits& limits)
        : image_(image),
          length_(image.length()),
          block_(limits.far_block),
          blocks_(limits.far_blocks),
          memory_blocks_(limits.memory_blocks),
          try_file_(limits.scratch_file) {}
    ~FarMarks() {
        if (file_ != nullptr) std::fclose(file_);
    }
    FarMarks(const FarMarks&) = delete;
    FarMarks& operator=(const FarMarks&) = delete;

    bool marked(std::uint64_t at) {
        if (!tried_ || !magic_at(at)) return false;
        const std::uint64_t b = block_of(at);
        if ((written_[b / 8] & (1u << (b % 8))) == 0) return false;  // nothing marked there
        const unsigned char* bits = load(b);
        const std::uint64_t bit = bit_of(at);
        return bits != nullptr && (bits[bit / 8] & (1u << (bit % 8))) != 0;
    }
    void mark(std::uint64_t at) {
        if (!magic_at(at)) return;
        ready();
        const std::uint64_t b = block_of(at);
        unsigned char* bits = load(b);
        if (bits == nullptr) return;
        const std::uint64_t bit = bit_of(at);
        bits[bit / 8] = static_cast<unsigned char>(bits[bit / 8] | (1u << (bit % 8)));
        if (file_ != nullptr) dirty_[b % blocks_] = true;
        written_[b / 8] = static_cast<unsigned char>(written_[b / 8] | (1u << (b % 8)));
    }
    // The scan has come to `at`: no walk asks for the marks before it again.
    void scan_at(std::uint64_t at) {
        for (auto it = memory_.begin(); it != memory_.end();) {
            it = (it->first + 1) * block_ * 8 * 4 <= at ? memory_.erase(it) : std::next(it);
        }
    }

private:
    static constexpr std::uint64_t NONE = ~std::uint64_t{0};
    ImageBytes& image_;
    std::uint64_t length_;
    std::size_t block_;
    unsigned blocks_;
    std::size_t memory_blocks_;
    bool try_file_;
    bool tried_ = false;
    std::FILE* file_ = nullptr;
    std::vector<unsigned char> written_;  // a bit for each block: some mark was made in it
    // With the file: blocks_ blocks, block b held in slot b % blocks_.
    std::vector<unsigned char> held_;
    std::vector<std::uint64_t> tags_;     // the block each slot holds, or NONE
    std::vector<bool> dirty_;             // the slot holds marks the file lacks
    // Without it: the blocks marked in, by number.
    std::unordered_map<std::uint64_t, std::vector<unsigned char>> memory_;

    bool magic_at(std::uint64_t at) const {
        return at < length_ && length_ - at >= 4 && dudozivo_le32(image_.at(at, 4)) == DUDOZIVO_ENTRY_MAGIC_NUM;
    }
    std::uint64_t block_of(std::uint64_t at) const { return at / 4 / (block_ * 8); }
    std::uint64_t bit_of(std::uint64_t at) const { return at / 4 % (block_ * 8); }

    // The file, or the memory, made at the first mark beyond the window.
    void ready() {
        if (tried_) return;
        tried_ = true;
        written_.assign(length_ / 4 / (block_ * 8) / 8 + 1, 0);
        if (try_file_) file_ = platform::open_scratch_file();
        if (file_ == nullptr) return;
        std::setvbuf(file_, nullptr, _IONBF, 0);  // whole blocks at a time: no second buffer
        held_.assign(block_ * blocks_, 0);
        tags_.assign(blocks_, NONE);
        dirty_.assign(blocks_, false);
    }
    // Block b in memory, read back from the file when marks were made in it;
    // null when it cannot be held.
    unsigned char* load(std::uint64_t b) {
        if (file_ == nullptr) {
            if (const auto it = memory_.find(b); it != memory_.end()) return it->second.data();
            if (memory_.size() >= memory_blocks_) return nullptr;
            return memory_.emplace(b, std::vector<unsigned char>(block_, 0)).first->second.data();
        }
        const std::size_t slot = static_cast<std::size_t>(b % blocks_);
        unsigned char* bits = held_.data() + slot * block_;
        if (tags_[slot] == b) return bits;
        if (tags_[slot] != NONE && dirty_[slot]) write_block(tags_[slot], bits);
        dirty_[slot] = false;
        tags_[slot] = b;
        std::memset(bits, 0, block_);
        if ((written_[b / 8] & (1u << (b % 8))) != 0) read_block(b, bits);
        return bits;
    }
    // A block that cannot be written out is lost: the search only walks
    // there again.
    void write_block(std::uint64_t b, const unsigned char* bits) {
        if (!platform::seek_scratch_file(file_, b * block_)) return;
        const std::size_t put = std::fwrite(bits, 1, block_, file_);
        static_cast<void>(put);
    }
    // Into zeroed bits: what the file lacks (a block never written out, a
    // read that fails) reads as no marks.
    void read_block(std::uint64_t b, unsigned char* bits) {
        if (!platform::seek_scratch_file(file_, b * block_)) return;
        const std::size_t got = std::fread(bits, 1, block_, file_);
        static_cast<void>(got);  // a short read left the rest zero
        std::clearerr(file_);
    }
};

// Marks of records known to lead to a broken end, for the offsets of the
// pieces [scan, scan + window) in memory: piece q has slot q % window. A
// slot is cleared, when marked in, as the scan leaves its piece behind.
// Records further ahead are marked in the scratch file (FarMarks), which is
// read as well once their pieces come into the window.
class WindowMarks {
public:
    WindowMarks(ImageBytes& image, const SearchLimits& limits)
        : piece_(limits.piece), window_(limits.pieces_marked), far_(image, limits) {
        bits_ = static_cast<unsigned char*>(std::calloc(piece_ * window_ / 8 + 1, 1));
        dirty_ = static_cast<bool*>(std::calloc(window_, sizeof(bool)));
    }
    ~WindowMarks() {
        std::free(bits_);
        std::free(dirty_);
    }
    WindowMarks(const WindowMarks&) = delete;
    WindowMarks& operator=(const WindowMarks&) = delete;

    // The scan has come to piece q: the slots of the pieces behind it go.
    void scan_at(std::uint64_t q) {
        for (; scan_ < q; ++scan_) {
            const std::uint64_t slot = scan_ % window_;
            if (bits_ != nullptr && dirty_ != nullptr && dirty_[slot]) {
                std::memset(bits_ + slot * piece_ / 8, 0, piece_ / 8 + 1);
                dirty_[slot] = false;
            }
        }
        far_.scan_at(q * piece_);
    }
    bool marked(std::uint64_t at) {
        if (at / piece_ < scan_) return false;  // behind the scan: no walk comes there again
        std::uint64_t bit = 0;
        if (index(at, &bit) && (bits_[bit / 8] & (1u << (bit % 8))) != 0) return true;
        return far_.marked(at);
    }
    void mark(std::uint64_t at) {
        if (at / piece_ < scan_) return;
        std::uint64_t bit = 0;
        if (!index(at, &bit)) {
            far_.mark(at);
            return;
        }
        bits_[bit / 8] = static_cast<unsigned char>(bits_[bit / 8] | (1u << (bit % 8)));
        dirty_[at / piece_ % window_] = true;
    }

private:
    std::uint64_t piece_;
    unsigned window_;
    std::uint64_t scan_ = 0;
    unsigned char* bits_ = nullptr;  // null without memory: only the far marks are kept, the search is slower
    bool* dirty_ = nullptr;
    FarMarks far_;

    // The bit of `at` when it lies in the window.
    bool index(std::uint64_t at, std::uint64_t* bit) const {
        if (bits_ == nullptr || dirty_ == nullptr) return false;
        const std::uint64_t q = at / piece_;
        if (q < scan_ || q - scan_ >= window_) return false;
        *bit = q % window_ * piece_ + at % piece_;
        return true;
    }
};

class Search {
public:
    Search(ImageBytes& image, const SearchLimits& limits)
        : image_(image), length_(image.length()), limits_(limits), marks_(image, limits) {}

    bool run(dudozivo_search64* result);

private:
    ImageBytes& image_;
    std::uint64_t length_;
    SearchLimits limits_;
    WindowMarks marks_;

    // A walk reads the record at `at`.
    void step() {
        if (limits_.steps != nullptr) ++*limits_.steps;
    }
    bool find_clean(std::uint64_t* start);
    bool find_end_record(std::uint64_t* start);
    bool find_last_end_record(std::uint64_t* at);
    dudozivo_link find_damage(std::uint64_t clean, int found, std::uint64_t* at);
};

// dudozivo_find_start_marked, with the scan taken a run at a time and the
// marks of the window; every record a walk reads is a step.
bool Search::find_clean(std::uint64_t* start) {
    dudozivo_marks64 marks;
    marks.context = this;
    marks.marked = [](void* context, std::uint64_t at) {
        Search* search = static_cast<Search*>(context);
        if (search->marks_.marked(at)) return 1;
        search->step();
        return 0;
    };
    marks.mark = [](void* context, std::uint64_t at) {
        Search* search = static_cast<Search*>(context);
        search->marks_.mark(at);
        search->step();
    };
    const std::uint64_t last = length_ >= DUDOZIVO_HEADER_SIZE ? length_ - DUDOZIVO_HEADER_SIZE + 1 : 0;
    for (std::uint64_t begin = 0; begin < last;) {
        marks_.scan_at(begin / limits_.piece);
        // Up to the next piece of the marks' window, a run at a time.
        const std::uint64_t end = std::min(last, (begin / limits_.piece + 1) * limits_.piece);
        std::size_t got = 0;
        const unsigned char* bytes = image_.run(begin, end - begin, &got);
        for (std::size_t i = 0; i < got; ++i) {
            const void* hit = std::memchr(bytes + i, DUDOZIVO_ENTRY_MAGIC_FIRST_BYTE, got - i);
            if (hit == nullptr) break;
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes);
            const std::uint64_t o = begin + i;
            if (dudozivo_le32(image_.at(o, 4)) != DUDOZIVO_ENTRY_MAGIC_NUM) continue;
            if (dudozivo_walk_marked64(ImageBytes::read, &image_, length_, o, &marks)) {
                *start = o;
                return true;
            }
            bytes = image_.run(begin, end - begin, &got);  // the walk may have read elsewhere
        }
        begin += got;
    }
    return find_end_record(start);
}

// dudozivo_find_end_record a run at a time; each run also reads the 43
// bytes after it, for a record that begins in it.
bool Search::find_end_record(std::uint64_t* start) {
    if (length_ < DUDOZIVO_HEADER_SIZE) return false;
    const std::uint64_t last = length_ - DUDOZIVO_HEADER_SIZE + 1;
    for (std::uint64_t begin = 0; begin < last;) {
        std::size_t got = 0;
        const unsigned char* bytes = image_.run(begin, last - begin + DUDOZIVO_HEADER_SIZE - 1, &got);
        // Only where an end magic number's first byte stands is the rule asked.
        const std::size_t scan = got - (DUDOZIVO_HEADER_SIZE - 1);
        for (std::size_t i = 0; i < scan; ++i) {
            const void* hit = std::memchr(bytes + i, DUDOZIVO_END_MAGIC_FIRST_BYTE, scan - i);
            if (hit == nullptr) break;
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes);
            if (dudozivo_is_end_record(bytes + i)) {
                *start = begin + i;
                return true;
            }
        }
        begin += scan;
    }
    return false;
}

// dudozivo_find_last_end_record a run at a time, from the end back.
bool Search::find_last_end_record(std::uint64_t* at) {
    if (length_ < DUDOZIVO_HEADER_SIZE) return false;
    const std::uint64_t step = image_.run_size() - (DUDOZIVO_HEADER_SIZE - 1);
    for (std::uint64_t end = length_ - DUDOZIVO_HEADER_SIZE + 1; end > 0;) {
        // The offsets [begin, end), with the 43 bytes after the last of them.
        const std::uint64_t begin = end > step ? end - step : 0;
        std::size_t got = 0;
        const unsigned char* bytes = image_.run(begin, end - begin + DUDOZIVO_HEADER_SIZE - 1, &got);
        std::size_t found = 0;
        if (dudozivo_find_last_end_record(bytes, got, &found)) {
            *at = begin + found;
            return true;
        }
        end = begin;
    }
    return false;
}

// dudozivo_find_damage_in over [0, clean), asked only at the offsets where
// a link can begin: where an entry magic number's first byte stands, and
// where a size field leads exactly to `clean` (a record is a multiple of
// four long, so only at the offsets that are a multiple of four before
// it). The rest of the offsets, almost all of them, cost a memchr or a
// comparison instead of the whole rule.
dudozivo_link Search::find_damage(std::uint64_t clean, int found, std::uint64_t* at) {
    const auto ask = [&](std::uint64_t p) {
        const dudozivo_link link = dudozivo_damage_at64(ImageBytes::read, &image_, length_, clean, found, p);
        if (link != DUDOZIVO_LINK_NONE) *at = p;
        return link;
    };
    const std::uint64_t sizes_end = clean >= DUDOZIVO_HEADER_SIZE ? clean - DUDOZIVO_HEADER_SIZE + 1 : 0;
    std::uint64_t q = clean % 4;  // the first offset that is a multiple of four before clean
    for (std::uint64_t begin = 0; begin < clean;) {
        std::size_t got = 0;
        const unsigned char* bytes = image_.run(begin, clean - begin, &got);
        const std::uint64_t end = begin + got;
        for (std::uint64_t p = begin; p < end;) {
            const void* hit = std::memchr(bytes + (p - begin), DUDOZIVO_ENTRY_MAGIC_FIRST_BYTE, end - p);
            const std::uint64_t magic = hit != nullptr ? begin + static_cast<std::uint64_t>(static_cast<const unsigned char*>(hit) - bytes) : end;
            for (; q < magic && q < sizes_end; q += 4) {
                const std::uint32_t size = dudozivo_le32(image_.at(q + DUDOZIVO_SIZE_OFFSET, 4));
                const std::uint64_t left = clean - q - DUDOZIVO_HEADER_SIZE;
                if (size == 0 || size > left || left - size >= 4) continue;
                const dudozivo_link link = ask(q);
                if (link != DUDOZIVO_LINK_NONE) return link;
            }
            if (magic == end) break;
            const dudozivo_link link = ask(magic);
            if (link != DUDOZIVO_LINK_NONE) return link;
            if (q == magic) q += 4;  // asked already
            p = magic + 1;
            bytes = image_.run(begin, clean - begin, &got);  // the rule may have read elsewhere
        }
        begin = end;
    }
    return DUDOZIVO_LINK_NONE;
}

// dudozivo_search_start's steps (dudozivo_search_by64), with these passes.
bool Search::run(dudozivo_search64* result) {
    dudozivo_search_passes64 passes;
    passes.context = this;
    passes.find_clean = [](void* context, std::uint64_t* start) {
        return static_cast<Search*>(context)->find_clean(start) ? 1 : 0;
    };
    passes.find_damage = [](void* context, std::uint64_t clean, int found, std::uint64_t* at) {
        return static_cast<Search*>(context)->find_damage(clean, found, at);
    };
    passes.find_last_end_record = [](void* context, std::uint64_t* at) {
        return static_cast<Search*>(context)->find_last_end_record(at) ? 1 : 0;
    };
    passes.read = [](void* context, std::uint64_t offset, unsigned char* buffer, unsigned n) {
        return ImageBytes::read(&static_cast<Search*>(context)->image_, offset, buffer, n);
    };
    return dudozivo_search_by64(length_, &passes, result) != 0;
}

}  // namespace

bool search_start_bounded(ImageBytes& image, dudozivo_search64* result, const SearchLimits& limits) {
    if (image.length() == 0) {  // an empty file: no chain
        *result = dudozivo_search64{0, 0, 0, DUDOZIVO_LINK_NONE};
        return false;
    }
    Search search(image, limits);
    return search.run(result);
}

}  // namespace dudozivo
