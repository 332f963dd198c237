// Text that is written out only at the end of a run but may grow with the
// image (the document's list of problems: an image of millions of entries
// can have a problem at each): it is kept in memory up to a point and then
// in a scratch file, so that the run's memory stays bounded.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace dudozivo {

class Spill {
public:
    // `held` bytes at the most stay in memory while a scratch file can be
    // had.
    explicit Spill(std::size_t held = std::size_t{1} << 20) : limit_(held) {}
    ~Spill();
    Spill(const Spill&) = delete;
    Spill& operator=(const Spill&) = delete;

    void add(const std::string& text);
    // Writes everything added, in order, to standard output (put_out).
    void put_all();

private:
    std::size_t limit_;
    std::string held_;            // the text after what the file holds
    std::FILE* file_ = nullptr;   // the text before it; none until held_ passes the limit
    std::size_t in_file_ = 0;     // bytes the file holds
    bool memory_only_ = false;    // no scratch file could be had or written: all of it stays in held_

    void take_back();
};

}  // namespace dudozivo
