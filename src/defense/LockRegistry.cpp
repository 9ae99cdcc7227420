#include "defense/LockRegistry.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "defense/AddressList.h"
#include "defense/SharedBlock.h"

namespace defense {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

struct alignas(64) LockRegistry::Header {
    std::uint64_t magic = 0;
    std::uint64_t slotCount = 0;
    std::atomic<std::uint64_t> unlisted{0};
    std::atomic<std::uint64_t> changes{0};
};

// 128 bytes. The sequence word: (claim time in ms modulo 2^32) << 32 | sequence; odd while written.
struct alignas(64) LockRegistry::Slot {
    static constexpr std::size_t kPageWords = kPageBytes / 8;
    std::atomic<std::uint64_t> sequence{0};
    std::array<std::atomic<std::uint64_t>, 2> address{};
    std::atomic<std::int64_t> until{0};
    std::atomic<std::uint64_t> meta{0};  // rule | page length << 8
    std::array<std::atomic<std::uint64_t>, kPageWords> page{};
};

namespace {

constexpr std::uint64_t kMagic = 0x314b434f4c565354ULL;  // "TSVLOCK1"
// A slot left odd longer than this belongs to a writer that died.
constexpr Millis kDeadWriter = 1000;

std::uint64_t Word(const ClientAddress& a, std::size_t i) {
    std::uint64_t w = 0;
    std::memcpy(&w, a.bytes.data() + 8 * i, 8);
    return w;
}

bool Odd(std::uint64_t sequence) {
    return (sequence & 1) != 0;
}

// The word of a slot being written from `now` on (odd; a dead writer's odd word moves on too).
std::uint64_t Claimed(std::uint64_t sequence, Millis now) {
    const auto low = static_cast<std::uint32_t>(sequence);
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(now)) << 32) |
           (low + (Odd(sequence) ? 2U : 1U));
}

// The word of a slot written in full (even).
std::uint64_t Released(std::uint64_t sequence) {
    return (sequence & ~std::uint64_t{0xffffffff}) |
           static_cast<std::uint32_t>(static_cast<std::uint32_t>(sequence) + 1);
}

}  // namespace

std::size_t LockRegistry::BytesFor(std::size_t slots) {
    return sizeof(Header) + slots * sizeof(Slot) + kSharedBlockAlignment - 1;
}

common::Result<LockRegistry> LockRegistry::Create(void* block, std::size_t bytes) {
    unsigned char* start = nullptr;
    std::size_t usable = 0;
    if (!AlignBlock(block, bytes, start, usable) || usable < sizeof(Header) + kProbe * sizeof(Slot)) {
        return common::Failure{"the lock list's memory block is too small"};
    }
    const std::size_t count = (usable - sizeof(Header)) / sizeof(Slot);
    auto* header = new (start) Header{};
    header->magic = kMagic;
    header->slotCount = count;
    auto* slots = new (start + sizeof(Header)) Slot[count]{};
    return LockRegistry(header, slots, count);
}

common::Result<LockRegistry> LockRegistry::Attach(void* block, std::size_t bytes) {
    unsigned char* start = nullptr;
    std::size_t usable = 0;
    if (!AlignBlock(block, bytes, start, usable) || usable < sizeof(Header)) {
        return common::Failure{"the lock list's memory block is too small"};
    }
    auto* header = std::launder(reinterpret_cast<Header*>(start));
    // Read once: any worker may write the block afterwards.
    const std::uint64_t count = header->slotCount;
    if (header->magic != kMagic || count < kProbe || count > (usable - sizeof(Header)) / sizeof(Slot)) {
        return common::Failure{"the memory block holds no lock list of this version"};
    }
    return LockRegistry(header, std::launder(reinterpret_cast<Slot*>(start + sizeof(Header))), count);
}

std::size_t LockRegistry::Home(const ClientAddress& client) const {
    // Where a slot is found decides nothing: a plain mix of the address does.
    std::uint64_t x = Word(client, 0) * 0x9e3779b97f4a7c15ULL ^ Word(client, 1);
    x = (x ^ (x >> 31)) * 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 29;
    return static_cast<std::size_t>(x % slotCount_);
}

bool LockRegistry::Record(const ClientAddress& client, Rule rule, std::string_view page, Millis until,
                          Millis now) {
    const std::size_t home = Home(client);
    const std::uint64_t a0 = Word(client, 0);
    const std::uint64_t a1 = Word(client, 1);
    // The address's own slot first, so that a new lock replaces its old entry; else a free one.
    Slot* chosen = nullptr;
    std::uint64_t chosenSequence = 0;
    for (std::size_t i = 0; i < kProbe; ++i) {
        Slot& slot = slots_[(home + i) % slotCount_];
        const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (Odd(sequence)) {
            const auto claimed = static_cast<std::uint32_t>(sequence >> 32);
            if (static_cast<std::uint32_t>(now) - claimed < kDeadWriter) {
                continue;
            }
        } else if (slot.address[0].load(std::memory_order_relaxed) == a0 &&
                   slot.address[1].load(std::memory_order_relaxed) == a1) {
            chosen = &slot;
            chosenSequence = sequence;
            break;
        }
        if (chosen == nullptr && (Odd(sequence) || slot.until.load(std::memory_order_relaxed) <= now)) {
            chosen = &slot;
            chosenSequence = sequence;
        }
    }
    const std::uint64_t claim = Claimed(chosenSequence, now);
    if (chosen == nullptr || !chosen->sequence.compare_exchange_strong(chosenSequence, claim)) {
        header_->unlisted.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Odd now: readers pass the slot by while it is written, and see none of what follows before it.
    std::atomic_thread_fence(std::memory_order_release);
    const std::size_t length = std::min(page.size(), kPageBytes);
    std::array<char, kPageBytes> bytes{};
    std::memcpy(bytes.data(), page.data(), length);
    chosen->address[0].store(a0, std::memory_order_relaxed);
    chosen->address[1].store(a1, std::memory_order_relaxed);
    chosen->until.store(until, std::memory_order_relaxed);
    chosen->meta.store(static_cast<std::uint64_t>(rule) | (std::uint64_t{length} << 8),
                       std::memory_order_relaxed);
    for (std::size_t w = 0; w < Slot::kPageWords; ++w) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + 8 * w, 8);
        chosen->page[w].store(word, std::memory_order_relaxed);
    }
    std::uint64_t expected = claim;
    // Taken over meanwhile by a writer that thought this one dead: its content stands.
    chosen->sequence.compare_exchange_strong(expected, Released(claim), std::memory_order_release);
    header_->changes.fetch_add(1, std::memory_order_release);
    return true;
}

void LockRegistry::Forget(const ClientAddress& client) {
    const std::size_t home = Home(client);
    const std::uint64_t a0 = Word(client, 0);
    const std::uint64_t a1 = Word(client, 1);
    for (std::size_t i = 0; i < kProbe; ++i) {
        Slot& slot = slots_[(home + i) % slotCount_];
        if (slot.address[0].load(std::memory_order_relaxed) == a0 &&
            slot.address[1].load(std::memory_order_relaxed) == a1) {
            // An ended lock frees the slot; a writer racing here writes a lock of its own, which stands.
            slot.until.store(0, std::memory_order_relaxed);
        }
    }
    header_->changes.fetch_add(1, std::memory_order_release);
}

std::vector<LockedClient> LockRegistry::Locked(Millis now, std::size_t limit) const {
    std::vector<LockedClient> out;
    std::unordered_map<std::uint64_t, std::size_t> seen;  // by address words, for the rare double
    for (std::size_t s = 0; s < slotCount_ && out.size() < limit; ++s) {
        const Slot& slot = slots_[s];
        const std::uint64_t before = slot.sequence.load(std::memory_order_acquire);
        if (Odd(before) || slot.until.load(std::memory_order_relaxed) <= now) {
            continue;
        }
        LockedClient entry;
        const std::uint64_t a0 = slot.address[0].load(std::memory_order_relaxed);
        const std::uint64_t a1 = slot.address[1].load(std::memory_order_relaxed);
        entry.until = slot.until.load(std::memory_order_relaxed);
        const std::uint64_t meta = slot.meta.load(std::memory_order_relaxed);
        std::array<char, kPageBytes> bytes{};
        for (std::size_t w = 0; w < Slot::kPageWords; ++w) {
            const std::uint64_t word = slot.page[w].load(std::memory_order_relaxed);
            std::memcpy(bytes.data() + 8 * w, &word, 8);
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) != before || entry.until <= now) {
            continue;  // rewritten meanwhile: its next state is read next second
        }
        std::memcpy(entry.address.bytes.data(), &a0, 8);
        std::memcpy(entry.address.bytes.data() + 8, &a1, 8);
        entry.rule = static_cast<Rule>(meta & 0xff);
        entry.page.assign(bytes.data(), std::min<std::size_t>((meta >> 8) & 0xff, kPageBytes));
        const std::uint64_t id = a0 * 0x9e3779b97f4a7c15ULL ^ a1;
        if (const auto [at, fresh] = seen.emplace(id, out.size()); !fresh) {
            if (out[at->second].address == entry.address) {
                if (entry.until > out[at->second].until) {
                    out[at->second] = std::move(entry);
                }
                continue;
            }
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::uint64_t LockRegistry::Unlisted() const {
    return header_->unlisted.load(std::memory_order_relaxed);
}

std::uint64_t LockRegistry::Changes() const {
    return header_->changes.load(std::memory_order_acquire);
}

}  // namespace defense
