#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/Failure.h"
#include "defense/CounterStore.h"
#include "defense/Verdict.h"

namespace defense {

/// One client locked out now, as the registry lists it.
struct LockedClient {
    ClientAddress address;  ///< the key the client is counted under (IPv6: its prefix)
    Rule rule = Rule::PageRate;
    Millis until = 0;  ///< when the lock ends (CLOCK_MONOTONIC milliseconds)
    std::string page;  ///< host and path of the request that locked it, cut to kPageBytes
};

/// The clients locked out now, with what locked them, in a fixed block every process of the server
/// shares. The counting table keeps only a keyed hash of each address, so it cannot say who is
/// locked; the request that sets a lock writes it here as well, for the list the console shows.
///
/// Slots are found by probing from the address's hash; a slot whose lock has ended is free. Each
/// slot is guarded by a sequence word: a writer makes it odd while it writes, a reader takes what
/// it read only when the word was even and unchanged, so nobody waits on anybody and a worker
/// killed mid-write leaves one slot that others take over after a second.
class LockRegistry {
public:
    static constexpr std::size_t kDefaultSlots = 16384;
    static constexpr std::size_t kPageBytes = 88;
    /// Slots looked at for one address; a lock that finds them all taken goes unlisted (counted).
    static constexpr std::size_t kProbe = 64;

    static std::size_t BytesFor(std::size_t slots);
    /// Lays out an empty registry in `block` (its content is lost).
    static common::Result<LockRegistry> Create(void* block, std::size_t bytes);
    /// Opens a registry Create laid out in `block`.
    static common::Result<LockRegistry> Attach(void* block, std::size_t bytes);

    std::size_t Slots() const { return slotCount_; }

    /// Notes that `client` was locked by `rule` until `until`; false when no slot was free.
    bool Record(const ClientAddress& client, Rule rule, std::string_view page, Millis until, Millis now);
    /// Drops `client` from the list (it was let in again).
    void Forget(const ClientAddress& client);
    /// Every client whose lock runs at `now`, at most `limit`, one entry per address (the latest).
    std::vector<LockedClient> Locked(Millis now, std::size_t limit) const;
    /// Locks that found no free slot since the registry was laid out.
    std::uint64_t Unlisted() const;
    /// A count that moves whenever a lock is written or forgotten: Locked's answer stays the same
    /// while it does not and no listed lock has ended.
    std::uint64_t Changes() const;

private:
    struct Header;
    struct Slot;
    LockRegistry(Header* header, Slot* slots, std::size_t count)
        : header_(header), slots_(slots), slotCount_(count) {}
    std::size_t Home(const ClientAddress& client) const;

    Header* header_;
    Slot* slots_;
    std::size_t slotCount_;
};

}  // namespace defense
