#include "defense/InFlightLedger.h"
#include "defense/SharedBlock.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace defense {

// Every word of the block is a lock-free atomic, so it works between processes and cannot be left
// locked by a process that dies.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

struct alignas(64) LedgerHeader {
    // Written once by Create before any other process maps the ledger; read-only afterwards.
    std::uint64_t magic = 0;
    std::uint32_t version = 0;
    std::uint32_t slotBytes = 0;
    std::uint64_t regionCount = 0;
    std::uint64_t slotCount = 0;
    std::atomic<std::uint64_t> unrecorded{0};
    std::atomic<std::uint64_t> withoutRegion{0};
    std::atomic<std::uint64_t> released{0};
};

// One request in progress. `state`: sequence (62 bits) | phase (2 bits). The sequence grows with
// every claim, so a slot cleared and claimed again meanwhile never matches a stale reading.
struct LedgerSlot {
    std::atomic<std::uint64_t> state{0};
    std::array<std::atomic<std::uint64_t>, 2> client{};
};

// The owner word on a line of its own, then the slots.
struct alignas(64) LedgerRegion {
    // 0: free; the owner's process id; kReleasing | the id of the process finishing a dead
    // owner's requests.
    std::atomic<std::uint64_t> owner{0};
};

static_assert(sizeof(LedgerHeader) == 64);
static_assert(sizeof(LedgerRegion) == 64);
static_assert(sizeof(LedgerSlot) == 24);

namespace {

constexpr std::uint64_t kMagic = 0x3147444C43565354ULL;  // "TSVCLDG1"
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kAlignment = kSharedBlockAlignment;

constexpr std::uint64_t kFree = 0;
constexpr std::uint64_t kWriting = 1;  // claimed, the client not yet written: never counted
constexpr std::uint64_t kRecorded = 2;
constexpr std::uint64_t kPhaseMask = 3;
constexpr std::uint64_t kReleasing = std::uint64_t{1} << 32;
constexpr std::uint64_t kPidMask = 0xffffffff;

std::uint64_t Phase(std::uint64_t state) {
    return state & kPhaseMask;
}
std::uint64_t NextClaim(std::uint64_t state) {
    return ((state >> 2) + 1) << 2 | kWriting;
}
std::uint64_t WithPhase(std::uint64_t state, std::uint64_t phase) {
    return (state & ~kPhaseMask) | phase;
}

std::uint64_t OwnerWord(pid_t pid) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(pid));
}

// Whether the process of an owner word still exists. A process of another user exists too
// (EPERM); an id that no process can have counts as gone.
bool Alive(std::uint64_t owner) {
    const auto pid = static_cast<pid_t>(static_cast<std::int32_t>(owner & kPidMask));
    if (pid <= 0) {
        return false;
    }
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

std::array<std::uint64_t, 2> Words(const ClientAddress& client) {
    std::array<std::uint64_t, 2> words{};
    std::memcpy(words.data(), client.bytes.data(), sizeof words);
    return words;
}

// Where a client's slots are looked for first: a request that ends finds its slot at once.
std::size_t FirstSlot(const std::array<std::uint64_t, 2>& words, std::size_t slots) {
    std::uint64_t mixed = (words[0] ^ (words[1] * 0x9E3779B97F4A7C15ULL));
    mixed ^= mixed >> 29;
    mixed *= 0xBF58476D1CE4E5B9ULL;
    mixed ^= mixed >> 32;
    return static_cast<std::size_t>(mixed % slots);
}

std::size_t RegionBytes(std::size_t slots) {
    const std::size_t bytes = sizeof(LedgerRegion) + slots * sizeof(LedgerSlot);
    return (bytes + kAlignment - 1) / kAlignment * kAlignment;
}

LedgerSlot* SlotsOf(LedgerRegion* region) {
    return std::launder(
        reinterpret_cast<LedgerSlot*>(reinterpret_cast<unsigned char*>(region) + sizeof(LedgerRegion)));
}

}  // namespace

std::size_t InFlightLedger::BytesFor(std::size_t regions, std::size_t slotsPerRegion) {
    if (regions == 0 || slotsPerRegion == 0 || regions > kMaxRegions || slotsPerRegion > kMaxSlots) {
        return std::numeric_limits<std::size_t>::max();
    }
    return sizeof(LedgerHeader) + kAlignment - 1 + regions * RegionBytes(slotsPerRegion);
}

InFlightLedger::InFlightLedger(LedgerHeader* header, unsigned char* regions, std::size_t regionCount,
                               std::size_t slotCount)
    : header_(header),
      regions_(regions),
      regionCount_(regionCount),
      slotCount_(slotCount),
      regionBytes_(RegionBytes(slotCount)) {}

common::Result<InFlightLedger> InFlightLedger::Create(void* block, std::size_t bytes, std::size_t regions,
                                                      std::size_t slotsPerRegion) {
    unsigned char* start = nullptr;
    std::size_t usable = 0;
    const std::size_t needed = BytesFor(regions, slotsPerRegion);
    if (needed == std::numeric_limits<std::size_t>::max()) {
        return common::Failure{"the request ledger's region or slot count is out of range"};
    }
    if (!AlignBlock(block, bytes, start, usable) ||
        usable < sizeof(LedgerHeader) + regions * RegionBytes(slotsPerRegion)) {
        return common::Failure{"the request ledger's memory block is too small"};
    }
    auto* header = new (start) LedgerHeader{};
    header->magic = kMagic;
    header->version = kVersion;
    header->slotBytes = sizeof(LedgerSlot);
    header->regionCount = regions;
    header->slotCount = slotsPerRegion;
    unsigned char* first = start + sizeof(LedgerHeader);
    const std::size_t regionBytes = RegionBytes(slotsPerRegion);
    for (std::size_t r = 0; r < regions; ++r) {
        auto* region = new (first + r * regionBytes) LedgerRegion{};
        auto* slots = reinterpret_cast<unsigned char*>(region) + sizeof(LedgerRegion);
        for (std::size_t s = 0; s < slotsPerRegion; ++s) {
            new (slots + s * sizeof(LedgerSlot)) LedgerSlot{};
        }
    }
    return InFlightLedger(header, first, regions, slotsPerRegion);
}

common::Result<InFlightLedger> InFlightLedger::Attach(void* block, std::size_t bytes) {
    unsigned char* start = nullptr;
    std::size_t usable = 0;
    if (!AlignBlock(block, bytes, start, usable) || usable < sizeof(LedgerHeader)) {
        return common::Failure{"the request ledger's memory block is too small"};
    }
    const auto* header = std::launder(reinterpret_cast<LedgerHeader*>(start));
    // The copy of the layout is what is checked and used: the block may change after this read.
    const std::uint64_t regions = header->regionCount;
    const std::uint64_t slots = header->slotCount;
    if (header->magic != kMagic || header->version != kVersion || header->slotBytes != sizeof(LedgerSlot) ||
        regions == 0 || slots == 0 || regions > kMaxRegions || slots > kMaxSlots ||
        usable < sizeof(LedgerHeader) + regions * RegionBytes(slots)) {
        return common::Failure{"the memory block holds no request ledger of this version"};
    }
    return InFlightLedger(std::launder(reinterpret_cast<LedgerHeader*>(start)), start + sizeof(LedgerHeader),
                          regions, slots);
}

LedgerRegion* InFlightLedger::RegionAt(std::size_t index) const {
    return std::launder(reinterpret_cast<LedgerRegion*>(regions_ + index * regionBytes_));
}

std::size_t InFlightLedger::ReleaseSlots(LedgerRegion& region, CounterStore& store) const {
    LedgerSlot* slots = SlotsOf(&region);
    std::size_t finished = 0;
    for (std::size_t s = 0; s < slotCount_; ++s) {
        LedgerSlot& slot = slots[s];
        const std::uint64_t state = slot.state.load(std::memory_order_acquire);
        if (Phase(state) == kRecorded) {
            ClientAddress client;
            const std::array<std::uint64_t, 2> words = {slot.client[0].load(std::memory_order_relaxed),
                                                        slot.client[1].load(std::memory_order_relaxed)};
            std::memcpy(client.bytes.data(), words.data(), sizeof words);
            // Finished before it is cleared: a releaser killed in between leaves the slot for the
            // next one, and a request finished twice only ends its address's count early, while
            // one never finished would stay counted for as long as the address stays busy.
            store.Finish(client);
            ++finished;
        }
        if (Phase(state) != kFree) {
            slot.state.store(WithPhase(state, kFree), std::memory_order_release);
        }
    }
    return finished;
}

bool InFlightLedger::ClaimRegion(pid_t pid, CounterStore& store) {
    const std::uint64_t mine = OwnerWord(pid);
    const std::size_t first = static_cast<std::size_t>(mine % regionCount_);
    // A region under this very id (or a releaser of this id) belongs to a process that has ended.
    // Then a free one; only when none is left, one whose process is gone.
    for (int pass = 0; pass < 3 && region_ == nullptr; ++pass) {
        for (std::size_t i = 0; i < regionCount_ && region_ == nullptr; ++i) {
            LedgerRegion* region = RegionAt((first + i) % regionCount_);
            std::uint64_t owner = region->owner.load(std::memory_order_acquire);
            const bool take = pass == 0   ? owner != kFree && (owner & kPidMask) == mine
                              : pass == 1 ? owner == kFree
                                          : owner != kFree && !Alive(owner);
            if (take && region->owner.compare_exchange_strong(owner, mine, std::memory_order_acq_rel)) {
                // Owned before it is emptied: should this process die meanwhile, the rest is
                // released as its own.
                const std::size_t finished = ReleaseSlots(*region, store);
                header_->released.fetch_add(finished, std::memory_order_relaxed);
                region_ = region;
            }
        }
    }
    if (region_ == nullptr) {
        header_->withoutRegion.fetch_add(1, std::memory_order_relaxed);
    }
    return region_ != nullptr;
}

LedgerEntry InFlightLedger::Record(const ClientAddress& client) {
    if (region_ == nullptr) {
        return {};
    }
    LedgerSlot* slots = SlotsOf(region_);
    const std::array<std::uint64_t, 2> words = Words(client);
    const std::size_t first = FirstSlot(words, slotCount_);
    for (std::size_t i = 0; i < slotCount_; ++i) {
        const std::size_t index = (first + i) % slotCount_;
        LedgerSlot& slot = slots[index];
        std::uint64_t state = slot.state.load(std::memory_order_relaxed);
        if (Phase(state) != kFree) {
            continue;
        }
        const std::uint64_t claimed = NextClaim(state);
        if (!slot.state.compare_exchange_strong(state, claimed, std::memory_order_acquire)) {
            continue;
        }
        slot.client[0].store(words[0], std::memory_order_relaxed);
        slot.client[1].store(words[1], std::memory_order_relaxed);
        const std::uint64_t recorded = WithPhase(claimed, kRecorded);
        slot.state.store(recorded, std::memory_order_release);
        return {static_cast<std::uint32_t>(index), recorded};
    }
    // A full region: the request is still counted, but should this process die while serving it,
    // its count stays until the address's other requests end it early or the address is dropped.
    header_->unrecorded.fetch_add(1, std::memory_order_relaxed);
    return {};
}

void InFlightLedger::Clear(const LedgerEntry& entry) {
    if (region_ == nullptr || entry.slot == LedgerEntry::kNone || entry.slot >= slotCount_) {
        return;
    }
    std::uint64_t expected = entry.state;
    SlotsOf(region_)[entry.slot].state.compare_exchange_strong(expected, WithPhase(entry.state, kFree),
                                                               std::memory_order_release);
}

bool InFlightLedger::ClearOne(const ClientAddress& client) {
    if (region_ == nullptr) {
        return false;
    }
    LedgerSlot* slots = SlotsOf(region_);
    const std::array<std::uint64_t, 2> words = Words(client);
    const std::size_t first = FirstSlot(words, slotCount_);
    for (std::size_t i = 0; i < slotCount_; ++i) {
        LedgerSlot& slot = slots[(first + i) % slotCount_];
        std::uint64_t state = slot.state.load(std::memory_order_acquire);
        if (Phase(state) != kRecorded || slot.client[0].load(std::memory_order_relaxed) != words[0] ||
            slot.client[1].load(std::memory_order_relaxed) != words[1]) {
            continue;
        }
        // The state still as read: the slot was not cleared and claimed for another client between.
        if (slot.state.compare_exchange_strong(state, WithPhase(state, kFree), std::memory_order_release)) {
            return true;
        }
    }
    return false;
}

std::size_t InFlightLedger::ReleaseProcess(pid_t pid, CounterStore& store) {
    const std::uint64_t dead = OwnerWord(pid);
    const std::uint64_t releasing = kReleasing | OwnerWord(::getpid());
    std::size_t finished = 0;
    for (std::size_t i = 0; i < regionCount_; ++i) {
        LedgerRegion* region = RegionAt(i);
        std::uint64_t owner = dead;
        // Marked as being released first, so a process claiming a dead owner's region meanwhile
        // never finishes the same requests.
        if (dead == kFree ||
            !region->owner.compare_exchange_strong(owner, releasing, std::memory_order_acq_rel)) {
            continue;
        }
        finished += ReleaseSlots(*region, store);
        region->owner.store(kFree, std::memory_order_release);
    }
    header_->released.fetch_add(finished, std::memory_order_relaxed);
    return finished;
}

LedgerFigures InFlightLedger::Figures() const {
    LedgerFigures figures;
    for (std::size_t i = 0; i < regionCount_; ++i) {
        if (RegionAt(i)->owner.load(std::memory_order_relaxed) != kFree) {
            ++figures.regionsInUse;
        }
    }
    figures.unrecorded = header_->unrecorded.load(std::memory_order_relaxed);
    figures.processesWithoutRegion = header_->withoutRegion.load(std::memory_order_relaxed);
    figures.released = header_->released.load(std::memory_order_relaxed);
    return figures;
}

AdmitResult LedgeredStore::Admit(const ClientAddress& client, std::uint64_t pageKey, Millis now,
                                 const Limits& limits) {
    // Recorded before it is counted: a process killed in between leaves a record of a request that
    // was never counted, whose release only ends the address's count early; the other order could
    // leave a count that nothing ever ends.
    const LedgerEntry entry = ledger_.Record(client);
    const AdmitResult result = store_.Admit(client, pageKey, now, limits);
    if (result.admission != Admission::Admitted) {
        ledger_.Clear(entry);
    }
    return result;
}

void LedgeredStore::Finish(const ClientAddress& client) {
    // Finished before the slot is cleared, for the same reason as in Admit.
    store_.Finish(client);
    ledger_.ClearOne(client);
}

void LedgeredStore::FinishAt(const ClientAddress& client, const StorePlace& place) {
    store_.FinishAt(client, place);
    ledger_.ClearOne(client);
}

}  // namespace defense
