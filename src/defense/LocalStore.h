#pragma once

#include <cstddef>
#include <memory>

#include "defense/CounterStore.h"
#include "defense/SharedTable.h"

namespace defense {

/// The counts kept in this process only: the fallback when no shared table exists. It is the
/// shared table itself, laid out in a block of this process's memory fixed at construction (about
/// 64 bytes per address), so it keeps the same rule, the same bound and the same eviction.
class LocalStore final : public CounterStore {
public:
    /// Holds `capacity` addresses (rounded up to a whole bucket of eight) before it gives up the
    /// stalest.
    explicit LocalStore(std::size_t capacity = 4096);

    std::size_t Capacity() const { return table_.Capacity(); }

    AdmitResult Admit(const ClientAddress& client, std::uint64_t pageKey, Millis now,
                      const Limits& limits) override;
    Millis LockedUntil(const ClientAddress& client, Millis now) override;
    bool Unlock(const ClientAddress& client, Millis now) override;
    bool LockUntil(const ClientAddress& client, Millis until, Millis now) override;
    void Finish(const ClientAddress& client) override;
    bool ClaimLogRecord(const ClientAddress& client, Millis now, Millis period) override;
    void CountRefusal() override;
    StoreFigures Figures(Millis now) const override;

private:
    static SharedTable LayOutTable(unsigned char* block, std::size_t bytes);

    std::unique_ptr<unsigned char[]> block_;
    SharedTable table_;
};

}  // namespace defense
