#include "defense/LocalStore.h"

#include <chrono>
#include <cstdint>

#include "defense/KeyedHash.h"

namespace defense {
SharedTable LocalStore::LayOutTable(unsigned char* block, std::size_t bytes) {
    if (auto table = SharedTable::Create(block, bytes)) {
        return table.value();
    }
    // No random source: a secret from the clock and from where this process's memory lies still
    // keeps a client, who sees neither, from aiming addresses at one bucket.
    const HashKey key{static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
                      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block))};
    SharedTable::Secret secret{};
    for (std::size_t i = 0; i < secret.size(); ++i) {
        secret[i] = KeyedHash(key, &i, sizeof i);
    }
    return SharedTable::LayOut(block, bytes, secret).value();
}

LocalStore::LocalStore(std::size_t capacity)
    : block_(new unsigned char[SharedTable::BytesFor(capacity)]),
      table_(LayOutTable(block_.get(), SharedTable::BytesFor(capacity))) {}

AdmitResult LocalStore::Admit(const ClientAddress& client, std::uint64_t pageKey, Millis now,
                              const Limits& limits) {
    return table_.Admit(client, pageKey, now, limits);
}

Millis LocalStore::LockedUntil(const ClientAddress& client, Millis now) {
    return table_.LockedUntil(client, now);
}

bool LocalStore::Unlock(const ClientAddress& client, Millis now) {
    return table_.Unlock(client, now);
}

bool LocalStore::LockUntil(const ClientAddress& client, Millis until, Millis now) {
    return table_.LockUntil(client, until, now);
}

void LocalStore::Finish(const ClientAddress& client) {
    table_.Finish(client);
}

bool LocalStore::ClaimLogRecord(const ClientAddress& client, Millis now, Millis period) {
    return table_.ClaimLogRecord(client, now, period);
}

void LocalStore::CountRefusal() {
    table_.CountRefusal();
}

StoreFigures LocalStore::Figures(Millis now) const {
    return table_.Figures(now);
}

}  // namespace defense
