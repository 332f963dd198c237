#include "spill.hpp"

#include "program/program.hpp"

namespace dudozivo {
namespace {

constexpr std::size_t CHUNK = 64 * 1024;

// Writes `n` bytes to standard output, which takes zero-ended text.
void put_bytes(const char* bytes, std::size_t n) {
    std::string text(bytes, n);
    put_out(text.c_str());
}

// Reads the file from its start and hands each chunk to `take`.
template <typename Take>
void read_back(std::FILE* f, Take take) {
    std::rewind(f);
    char chunk[CHUNK];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) take(chunk, n);
}

}  // namespace

Spill::~Spill() {
    if (file_ != nullptr) std::fclose(file_);
}

void Spill::add(const std::string& text) {
    held_ += text;
    if (memory_only_ || held_.size() < limit_) return;
    if (file_ == nullptr) file_ = platform::open_scratch_file();
    if (file_ == nullptr) {
        // No scratch file here (no writable temporary folder): the text
        // stays in memory, as it would without one, and nothing is lost.
        memory_only_ = true;
        return;
    }
    if (std::fwrite(held_.data(), 1, held_.size(), file_) != held_.size() || std::fflush(file_) != 0) {
        take_back();
        return;
    }
    in_file_ += held_.size();
    held_.clear();
}

// A write to the scratch file failed (a full disk): what it holds comes back
// into memory before the text not yet written, and memory keeps the rest.
void Spill::take_back() {
    std::string before;
    read_back(file_, [&before](const char* bytes, std::size_t n) { before.append(bytes, n); });
    std::fclose(file_);
    file_ = nullptr;
    // The failed write may have put a part of held_ in the file: only what
    // the writes before it put there comes back.
    if (before.size() > in_file_) before.resize(in_file_);
    held_ = before + held_;
    memory_only_ = true;
}

void Spill::put_all() {
    if (file_ != nullptr) {
        read_back(file_, put_bytes);
        std::fclose(file_);
        file_ = nullptr;
    }
    put_bytes(held_.data(), held_.size());
    held_.clear();
}

}  // namespace dudozivo
