// Records of N bytes sorted in bounded memory, whatever their number: they
// are held in memory up to a limit, and each time it is reached the held
// ones are sorted and written to a scratch file as a run; taking them back
// merges the runs (several levels of merging when there are more runs than
// may be read at once). Records are ordered as their bytes compare
// (memcmp), so a record puts its keys first, big-endian.
//
// Nothing is lost when no scratch file can be had or written: the records
// then stay in memory, as they would without a limit. A record that cannot
// be read back from the file is lost, and read_failed() says so.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "program/program.hpp"

namespace dudozivo {

struct SortLimits {
    std::size_t held = std::size_t{1} << 17;  // records in memory before a run goes out
    std::size_t fan_in = 128;                  // runs merged at once
    std::size_t buffer = 1024;                 // records read from a run at a time
    std::FILE* (*open)() = platform::open_scratch_file;
};

// a < b as memcmp orders them, eight bytes at a time: std::sort and the
// merge's heap compare records millions of times, and a call to memcmp
// for each costs more than the comparison.
template <std::size_t N>
inline bool record_less(const unsigned char* a, const unsigned char* b) {
    static_assert(N % 8 == 0, "records are a multiple of 8 bytes long");
    for (std::size_t i = 0; i < N; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                x = __builtin_bswap64(x);
                y = __builtin_bswap64(y);
            }
            return x < y;
        }
    }
    return false;
}

template <std::size_t N>
class ExternalSort {
public:
    using Record = std::array<unsigned char, N>;

    explicit ExternalSort(SortLimits limits = {}) : limits_(limits) {
        limits_.held = std::max<std::size_t>(limits_.held, 1);
        limits_.fan_in = std::max<std::size_t>(limits_.fan_in, 2);
        limits_.buffer = std::max<std::size_t>(limits_.buffer, 1);
    }
    ~ExternalSort() {
        if (file_ != nullptr) std::fclose(file_);
    }
    ExternalSort(const ExternalSort&) = delete;
    ExternalSort& operator=(const ExternalSort&) = delete;

    void add(const Record& r) {
        held_.push_back(r);
        if (!memory_only_ && held_.size() >= limits_.held) spill();
    }

    // Ends the adding; next() then gives every record in order.
    void finish() {
        sort_held();
        while (runs_.size() > limits_.fan_in && !memory_only_) {
            // The first fan_in runs become one at the end of the file.
            std::vector<Run> group(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(limits_.fan_in));
            const std::uint64_t begin = file_end_;
            std::uint64_t count = 0;
            Merge merge(*this, group, limits_.buffer, nullptr);
            std::vector<Record> out;
            Record r;
            bool written = true;
            while (written && merge.next(r)) {
                out.push_back(r);
                if (out.size() >= limits_.buffer) {
                    written = write_at(file_end_, out);
                    count += out.size();
                    out.clear();
                }
            }
            if (written && !out.empty()) {
                written = write_at(file_end_, out);
                count += out.size();
            }
            if (!written) {
                // The merged run could not be written: the runs stay as
                // they are and are all merged at once.
                memory_only_ = true;
                file_end_ = begin;
                break;
            }
            runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(limits_.fan_in));
            runs_.push_back(Run{begin, count});
        }
        merge_.emplace(*this, runs_, limits_.buffer, &held_);
        runs_.clear();
    }

    // The next record in order; false when all were given.
    bool next(Record& r) { return merge_.has_value() && merge_->next(r); }

    bool read_failed() const { return read_failed_; }

private:
    struct Run {
        std::uint64_t begin;  // in records from the file's start
        std::uint64_t count;
    };

    // Reads a run a buffer at a time; the records still held in memory
    // are a run of their own, read in place.
    struct Reader {
        Run run;
        std::vector<Record> buffer;
        const Record* head = nullptr;  // the next record
        const Record* end = nullptr;
    };

    // The runs' heads in a heap, smallest first.
    class Merge {
    public:
        Merge(ExternalSort& sort, const std::vector<Run>& runs, std::size_t buffer, const std::vector<Record>* held)
            : sort_(sort), buffer_(buffer) {
            readers_.resize(runs.size() + 1);
            for (std::size_t i = 0; i < runs.size(); ++i) readers_[i].run = runs[i];
            Reader& memory = readers_.back();
            memory.run = Run{0, 0};
            if (held != nullptr && !held->empty()) {
                memory.head = held->data();
                memory.end = held->data() + held->size();
            }
            for (Reader& rd : readers_) {
                if (rd.head == rd.end) fill(rd);
            }
            // A tree of losers: node n holds the loser of the match between
            // the winners of its two halves, node 0 the overall winner, so
            // that the next record costs one match per level.
            const std::size_t k = readers_.size();
            losers_.assign(k, 0);
            std::vector<std::size_t> winners(2 * k);
            for (std::size_t i = 0; i < k; ++i) winners[k + i] = i;
            for (std::size_t n = k - 1; n >= 1; --n) {
                const std::size_t a = winners[2 * n], b = winners[2 * n + 1];
                const bool a_wins = before(a, b);
                winners[n] = a_wins ? a : b;
                losers_[n] = a_wins ? b : a;
            }
            losers_[0] = k > 1 ? winners[1] : 0;
        }
        bool next(Record& r) {
            const std::size_t i = losers_[0];
            Reader& rd = readers_[i];
            if (rd.head == rd.end) return false;  // the winner has none: no run has
            r = *rd.head++;
            if (rd.head == rd.end) fill(rd);
            // The run plays its way up again.
            std::size_t winner = i;
            for (std::size_t n = (i + readers_.size()) / 2; n >= 1; n /= 2) {
                if (before(losers_[n], winner)) std::swap(losers_[n], winner);
            }
            losers_[0] = winner;
            return true;
        }

    private:
        ExternalSort& sort_;
        std::size_t buffer_;
        std::vector<Reader> readers_;
        std::vector<std::size_t> losers_;

        // Whether run a's head comes before run b's; a run with none left
        // comes after every other.
        bool before(std::size_t a, std::size_t b) const {
            const Reader& x = readers_[a];
            const Reader& y = readers_[b];
            if (x.head == x.end) return false;
            if (y.head == y.end) return true;
            return record_less<N>(x.head->data(), y.head->data());
        }

        // The run's next records into its buffer; false when it has none.
        bool fill(Reader& rd) {
            rd.head = rd.end = nullptr;
            if (rd.run.count == 0) {
                std::vector<Record>().swap(rd.buffer);
                return false;
            }
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(rd.run.count, buffer_));
            rd.buffer.resize(n);
            if (!sort_.read_at(rd.run.begin, rd.buffer)) {
                // What cannot be read back is lost; the caller is told.
                sort_.read_failed_ = true;
                rd.run.count = 0;
                std::vector<Record>().swap(rd.buffer);
                return false;
            }
            rd.run.begin += n;
            rd.run.count -= n;
            rd.head = rd.buffer.data();
            rd.end = rd.head + n;
            return true;
        }
    };

    SortLimits limits_;
    std::vector<Record> held_;
    std::vector<Run> runs_;
    std::FILE* file_ = nullptr;
    std::uint64_t file_end_ = 0;  // in records
    bool memory_only_ = false;
    bool read_failed_ = false;
    std::optional<Merge> merge_;

    void sort_held() {
        std::sort(held_.begin(), held_.end(),
                  [](const Record& a, const Record& b) { return record_less<N>(a.data(), b.data()); });
    }

    // The held records go out as a run; a file that cannot be had or
    // written keeps them (and all that follow) in memory.
    void spill() {
        if (file_ == nullptr) file_ = limits_.open();
        if (file_ == nullptr) {
            memory_only_ = true;
            return;
        }
        sort_held();
        if (!write_at(file_end_, held_)) {
            memory_only_ = true;
            return;
        }
        runs_.push_back(Run{file_end_ - held_.size(), held_.size()});
        held_.clear();
    }

    // Writes the records at `at` (in records), which is the file's end, and
    // moves the end past them.
    bool write_at(std::uint64_t at, const std::vector<Record>& records) {
        if (!platform::seek_scratch_file(file_, at * N)) return false;
        if (std::fwrite(records.data(), N, records.size(), file_) != records.size() || std::fflush(file_) != 0) {
            std::clearerr(file_);
            return false;
        }
        file_end_ = at + records.size();
        return true;
    }

    bool read_at(std::uint64_t at, std::vector<Record>& records) {
        if (!platform::seek_scratch_file(file_, at * N)) return false;
        const bool whole = std::fread(records.data(), N, records.size(), file_) == records.size();
        std::clearerr(file_);
        return whole;
    }
};

}  // namespace dudozivo
