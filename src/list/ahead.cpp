#include "ahead.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "checksum/checksum.hpp"
#include "program/program.hpp"

namespace dudozivo {
namespace {

// What a slot holds for its entry.
enum : std::uint64_t {
    SLOT_NONE = 0,  // the helper could not take the sums
    SLOT_BUSY = 1,  // the helper is taking them
    SLOT_DONE = 2,  // they are there
    SLOT_MINE = 3,  // the listing takes them itself
};
constexpr std::uint64_t slot_state(std::uint64_t index, std::uint64_t what) { return (index + 1) << 2 | what; }
// Whether a slot's state is of an entry before `index`: nobody has taken
// `index` yet.
constexpr bool before(std::uint64_t state, std::uint64_t index) { return (state >> 2) <= index; }
// Whether the slot may be claimed for `index`: nobody has taken it, and the
// helper is not still summing an earlier entry into it (one the listing
// has passed long since), whose end it would write over the claim.
constexpr bool free_for(std::uint64_t state, std::uint64_t index) {
    return before(state, index) && (state & 3) != SLOT_BUSY;
}

// Entries smaller than this are summed by the listing alone: handing one
// over costs more than summing it.
constexpr std::uint64_t AHEAD_LEAST = std::uint64_t{64} << 10;

// How long the listing waits for an entry that the helper is summing, and
// how many such waits may run out before it waits no more: a helper that is
// descheduled or slow costs the listing that much once, not at each entry.
constexpr std::chrono::microseconds WAIT_AT_MOST{300};
constexpr unsigned WAITS_THAT_MAY_RUN_OUT = 4;

// How the helper waits for the ring to have room: the listing, which never
// sleeps, does not have to wake it.
constexpr unsigned NAP_US = 20;

// Entries in a row that the helper finds itself on the listing's CPU before
// it steps aside: the two then take turns on one CPU (another program may
// hold the other one), and the helper's work only slows the listing. It
// sleeps, so that the system may place it on a CPU of its own as it wakes
// (a thread starts on the CPU of the thread that made it); found there
// again after that many times, it ends. Its sleeps (and any wake-up on the
// listing's CPU) cost the listing more than the helper's sums gain there.
constexpr unsigned SHARED_CPU_AT_MOST = 4;
constexpr unsigned ASIDE_US = 1000;
constexpr unsigned ASIDES_AT_MOST = 2;

// Entries in a row, none of them large enough to go ahead, after which the
// helper ends: a chain of millions of small entries gives it nothing to do
// but walk beside the listing, reading every header a second time.
constexpr unsigned SMALL_IN_A_ROW_AT_MOST = 4096;

// The test hook's modes in which the helper is given every entry and the
// listing waits for it.
bool every_entry(const SumsAhead& ahead) { return ahead.mode == AheadMode::every || ahead.mode == AheadMode::wrong; }

// Whether the entry's sums go through the ring: the same answer on both
// threads, from the header alone (every entry for the test hook).
bool goes_ahead(const SumsAhead& ahead, const Entry& entry) {
    return ahead.mode != AheadMode::automatic ||
           (entry.size >= AHEAD_LEAST && (ahead.crc || is_nes_extension(entry.ext())));
}

// The test hook's wrong record: other sums, and an entry that is not the
// one the listing meets at that index.
void make_wrong(AheadSlot& slot, std::uint64_t index) {
    switch (index % 3) {
        case 0: slot.header[DUDOZIVO_NAME_OFFSET] ^= 1; break;
        case 1: slot.offset += 4; break;
        default: slot.crc = !slot.crc; break;
    }
    slot.sums.crc = ~slot.sums.crc;
    slot.sums.rom.prg = ~slot.sums.rom.prg;
    slot.sums.rom.chr = ~slot.sums.rom.chr;
}

// Claims entry `index`'s slot as `as` (SLOT_BUSY for the helper, SLOT_MINE
// for the listing): false when the slot still holds a later entry, the
// helper is writing an earlier one into it, or the other thread took it
// first.
bool claim(AheadSlot& slot, std::uint64_t index, std::uint64_t as) {
    std::uint64_t state = slot.state.load(std::memory_order_acquire);
    return free_for(state, index) &&
           slot.state.compare_exchange_strong(state, slot_state(index, as), std::memory_order_acq_rel);
}

// Sums `entry` into its claimed slot, with the record of what it was of.
void sum_into(AheadSlot& slot, const Entry& entry, bool crc, ImageBytes& image) {
    slot.offset = entry.offset;
    std::memcpy(slot.header, entry.header, sizeof slot.header);
    slot.crc = crc;
    slot.sums = sum_entry(entry, crc, image);
}

// The test hook's helper that holds every third entry, and never gives its
// sums: it claims the entry, waits until the listing is past it and leaves
// the slot empty.
void hold(SumsAhead& ahead, std::uint64_t index) {
    AheadSlot& slot = ahead.slots[index % AHEAD_SLOTS];
    if (index % 3 != 0 || !claim(slot, index, SLOT_BUSY)) return;
    while (ahead.listing_at.load(std::memory_order_acquire) <= index && !ahead.stop.load(std::memory_order_relaxed)) {
        platform::nap(NAP_US);
    }
    slot.state.store(slot_state(index, SLOT_NONE), std::memory_order_release);
}

// The helper: walks the chain over its own buffers and sums the entries
// ahead of the listing, at most a ring's worth ahead of it.
void take_ahead(void* context) {
    SumsAhead& ahead = *static_cast<SumsAhead*>(context);
    ImageBytes& image = *ahead.image;
    dudozivo_read64_walk walk = walk_from(image, ahead.start);
    Entry entry{};
    std::uint64_t left = 0;  // 1 + the last entry left to the listing; 0 for none
    unsigned shared = 0;     // entries in a row taken on the listing's CPU
    unsigned asides = 0;
    unsigned small = 0;  // entries in a row that do not go ahead
    for (std::uint64_t index = 0; !ahead.stop.load(std::memory_order_relaxed) && dudozivo_read64_step(&walk, &entry);
         ++index) {
        if (!goes_ahead(ahead, entry)) {
            if (++small == SMALL_IN_A_ROW_AT_MOST) break;
            continue;
        }
        small = 0;
        // The slot is free once the listing is done with the entry a ring
        // before this one.
        std::uint64_t at = ahead.listing_at.load(std::memory_order_acquire);
        while (at + AHEAD_SLOTS <= index && !ahead.stop.load(std::memory_order_relaxed)) {
            platform::nap(NAP_US);
            at = ahead.listing_at.load(std::memory_order_acquire);
        }
        if (at + AHEAD_SLOTS <= index) break;  // told to stop
        if (ahead.mode == AheadMode::hold) {
            hold(ahead, index);
            continue;
        }
        if (ahead.mode == AheadMode::automatic) {
            if (index <= at) continue;  // the listing is there already
            // The first entry the listing meets after its own that nobody
            // has taken stays the listing's: it sums that one while this
            // thread sums the next, instead of waiting for this one.
            if (left <= at + 1) {
                left = index + 1;
                continue;
            }
        }
        const int cpu = platform::current_cpu();
        shared = cpu >= 0 && cpu == ahead.listing_cpu.load(std::memory_order_relaxed) ? shared + 1 : 0;
        if (shared == SHARED_CPU_AT_MOST && ahead.mode == AheadMode::automatic) {
            if (++asides > ASIDES_AT_MOST) break;
            shared = 0;
            platform::nap(ASIDE_US);
            continue;  // the listing's, as it is most likely there by now
        }
        AheadSlot& slot = ahead.slots[index % AHEAD_SLOTS];
        if (!claim(slot, index, SLOT_BUSY)) continue;  // the listing took it
        sum_into(slot, entry, ahead.crc, image);
        if (image.faulted()) {
            slot.state.store(slot_state(index, SLOT_NONE), std::memory_order_release);
            break;
        }
        if (ahead.mode == AheadMode::wrong) make_wrong(slot, index);
        slot.state.store(slot_state(index, SLOT_DONE), std::memory_order_release);
    }
    ahead.gone.store(true, std::memory_order_release);
}

// The sums of one more entry further on, into its slot, by the listing
// while the helper sums the listing's entry: the next entry on `further`
// (the listing's own walk ahead, over its own buffers read quietly) within
// the ring that nobody has taken. False when there is none, or a read
// failed: the listing then waits, and sums later what it could not here
// when it meets it.
bool take_further(SumsAhead& ahead, dudozivo_read64_walk& further, std::uint64_t& index, std::uint64_t at) {
    ImageBytes& image = *ahead.further;
    Entry entry{};
    while (!image.faulted() && index + 1 < at + AHEAD_SLOTS && dudozivo_read64_step(&further, &entry)) {
        ++index;
        if (!goes_ahead(ahead, entry)) continue;
        AheadSlot& slot = ahead.slots[index % AHEAD_SLOTS];
        if (!claim(slot, index, SLOT_MINE)) continue;  // the helper has it
        sum_into(slot, entry, ahead.crc, image);
        if (image.faulted()) return false;  // the slot stays the listing's: it sums the entry when it meets it
        slot.state.store(slot_state(index, SLOT_DONE), std::memory_order_release);
        return true;
    }
    return false;
}

}  // namespace

AheadMode ahead_mode() {
    const char* hook = std::getenv("DUDOZIVO_HOOK_SUMS_AHEAD");
    if (hook == nullptr) return AheadMode::automatic;
    if (std::strcmp(hook, "0") == 0) return AheadMode::off;
    if (std::strcmp(hook, "1") == 0) return AheadMode::every;
    if (std::strcmp(hook, "wrong") == 0) return AheadMode::wrong;
    if (std::strcmp(hook, "hold") == 0) return AheadMode::hold;
    return AheadMode::automatic;
}

bool start_sums_ahead(SumsAhead& ahead, platform::File f, std::uint64_t length, std::uint64_t start, bool crc,
                      AheadMode mode) {
    ahead.mode = mode;
    ahead.crc = crc;  // what sums_of takes, with the helper or without
    if (mode == AheadMode::off || (mode == AheadMode::automatic && platform::cpus_to_run_on() < 2)) return false;
    ahead.start = start;
    ahead.patience = WAITS_THAT_MAY_RUN_OUT;
    BytesLimits limits;
    limits.blocks = 4;  // the helper reads headers only on its walk
    ahead.image.emplace(f, length, limits, QuietReads{&ahead.stop});
    ahead.further.emplace(f, length, limits, QuietReads{&ahead.stop});
    ahead.running = platform::start_beside(take_ahead, &ahead, &ahead.stop);
    return ahead.running;
}

EntrySums sums_of(SumsAhead& ahead, const Entry& entry, std::uint64_t index, std::uint64_t next, ImageBytes& image) {
    if (!ahead.running || !goes_ahead(ahead, entry)) return sum_entry(entry, ahead.crc, image);
    ahead.listing_cpu.store(platform::current_cpu(), std::memory_order_relaxed);
    ahead.listing_at.store(index, std::memory_order_release);
    AheadSlot& slot = ahead.slots[index % AHEAD_SLOTS];
    using Clock = std::chrono::steady_clock;
    Clock::time_point until{};
    bool waiting = false;
    dudozivo_read64_walk further{};  // the listing's walk past this entry, begun once it is needed
    bool further_begun = false;
    std::uint64_t further_index = index;
    for (;;) {
        std::uint64_t state = slot.state.load(std::memory_order_acquire);
        if (before(state, index)) {
            // Nobody has taken it: the listing claims it, so that the helper
            // does not sum it too (with every entry the helper's, it waits
            // for the helper, while there is one).
            if (every_entry(ahead) && !ahead.gone.load(std::memory_order_acquire)) {
                platform::yield_cpu();
                continue;
            }
            if (!free_for(state, index)) break;  // the helper, late, sums into it still: it is left alone
            if (slot.state.compare_exchange_strong(state, slot_state(index, SLOT_MINE), std::memory_order_acq_rel)) {
                break;
            }
            continue;
        }
        if (state == slot_state(index, SLOT_BUSY)) {
            if (every_entry(ahead)) {
                if (ahead.gone.load(std::memory_order_acquire)) break;
            } else {
                // Rather than wait, the listing sums an entry further on.
                if (!further_begun) {
                    further = walk_from(*ahead.further, next);
                    further_begun = true;
                }
                if (take_further(ahead, further, further_index, index)) continue;
                if (ahead.patience == 0) break;
                const Clock::time_point now = Clock::now();
                if (!waiting) {
                    waiting = true;
                    until = now + WAIT_AT_MOST;
                } else if (now >= until) {
                    --ahead.patience;
                    break;
                }
            }
            platform::yield_cpu();
            continue;
        }
        if (state == slot_state(index, SLOT_DONE) && slot.offset == entry.offset && slot.crc == ahead.crc &&
            std::memcmp(slot.header, entry.header, sizeof slot.header) == 0) {
            return slot.sums;
        }
        break;  // the helper could not take them, or took them of another entry
    }
    return sum_entry(entry, ahead.crc, image);
}

void stop_sums_ahead(SumsAhead& ahead) {
    if (!ahead.running) return;
    platform::end_beside();
    ahead.running = false;
}

}  // namespace dudozivo
