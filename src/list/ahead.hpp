// The entries' sums taken ahead of the listing on a second thread, as a
// cache that the listing may use. The helper walks the chain on its own,
// over its own buffers on the same open file, and sums entries into a small
// ring; the listing takes a sum that is there and was taken of its very
// entry, and sums every other entry itself, as it does without the helper.
// The helper never prints, never ends the run and never decides anything:
// whatever goes wrong for it, the listing sums that entry itself and says
// what it says today. Where there is no second thread (one CPU, the page,
// Windows), every lookup misses.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "image_bytes.hpp"
#include "pieces.hpp"

namespace dudozivo {

// When the helper runs. The environment's DUDOZIVO_HOOK_SUMS_AHEAD, for the
// tests: "0" never; "1" even on one CPU, and the helper is given every
// entry and the listing waits for it, so that its sums are the ones used
// wherever it could take them; "wrong" as "1", with the helper's records
// made wrong (its sums, and the entry they name, as if its walk had read
// another header), which the listing must never use; "hold": even on one
// CPU, the helper holds every third entry and never gives its sums, so that
// the listing sums entries further on while it waits. Else the helper runs
// where there are two CPUs, on the entries large enough to gain from it.
enum class AheadMode { automatic, off, every, wrong, hold };
AheadMode ahead_mode();

// Entries summed ahead at the most: the ring's slots.
constexpr unsigned AHEAD_SLOTS = 16;

// One entry's sums, as the helper took them, and the entry they are of.
struct alignas(64) AheadSlot {
    // (index + 1) << 2 and what the slot holds for that entry of the chain
    // (SlotState); 0 holds nothing.
    std::atomic<std::uint64_t> state{0};
    std::uint64_t offset = 0;
    unsigned char header[DUDOZIVO_HEADER_SIZE] = {};
    bool crc = false;
    EntrySums sums;
};

struct SumsAhead {
    AheadSlot slots[AHEAD_SLOTS];
    alignas(64) std::atomic<std::uint64_t> listing_at{0};  // the listing's entry: it is done with those before
    std::atomic<int> listing_cpu{-1};                      // the CPU it ran on there, or -1
    alignas(64) std::atomic<bool> stop{false};             // the helper is to end
    std::atomic<bool> gone{false};                         // the helper has ended
    AheadMode mode = AheadMode::automatic;
    bool crc = false;  // the CRC-32 of every entry is asked for
    std::uint64_t start = 0;
    std::optional<ImageBytes> image;    // the helper's own, read quietly
    std::optional<ImageBytes> further;  // the listing's, for the entries it sums further on
    bool running = false;
    unsigned patience = 0;  // the waits for the helper that may still time out
};

// Starts the helper on the chain from `start` of the open image, where the
// mode and the system let it; false where it does not run (and every
// lookup misses).
bool start_sums_ahead(SumsAhead& ahead, platform::File f, std::uint64_t length, std::uint64_t start, bool crc,
                      AheadMode mode);

// The sums of `entry`, the chain's entry number `index` from the start
// (counted from 0, in the chain's order, each asked once), whose next
// record stands at `next`: the ring's when they were taken of this very
// entry, else taken here over `image`, as sum_entry does. While the helper
// sums this entry, the listing sums entries further on into the ring
// rather than wait.
EntrySums sums_of(SumsAhead& ahead, const Entry& entry, std::uint64_t index, std::uint64_t next, ImageBytes& image);

// Ends the helper and waits for it; nothing of it runs after.
void stop_sums_ahead(SumsAhead& ahead);

}  // namespace dudozivo
