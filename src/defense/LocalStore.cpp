#include "defense/LocalStore.h"

#include <algorithm>

namespace defense {
namespace {
// Pages remembered per address; the least recent one is forgotten first.
constexpr std::size_t kPagesPerAddress = 8;
}  // namespace

std::size_t LocalStore::Hash::operator()(const ClientAddress& a) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (auto b : a.bytes) {
        h = (h ^ b) * 0x100000001b3ull;
    }
    return static_cast<std::size_t>(h);
}

LocalStore::LocalStore(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

LocalStore::Entry& LocalStore::Find(const ClientAddress& client) {
    auto it = entries_.find(client);
    if (it != entries_.end()) {
        byAge_.splice(byAge_.begin(), byAge_, it->second.age);
        return it->second;
    }
    if (entries_.size() >= capacity_) {
        entries_.erase(byAge_.back());
        byAge_.pop_back();
    }
    byAge_.push_front(client);
    Entry& entry = entries_[client];
    entry.age = byAge_.begin();
    return entry;
}

AdmitResult LocalStore::Admit(const ClientAddress& client, std::uint64_t pageKey, Millis now,
                              const Limits& limits) {
    std::lock_guard lock(mutex_);
    Entry& entry = Find(client);
    if (now < entry.lockedUntil) {
        return {Admission::Locked, entry.lockedUntil};
    }
    auto page = std::find_if(entry.pages.begin(), entry.pages.end(),
                             [pageKey](const Page& p) { return p.key == pageKey; });
    if (page == entry.pages.end()) {
        if (entry.pages.size() >= kPagesPerAddress) {
            entry.pages.pop_back();
        }
        entry.pages.insert(entry.pages.begin(), Page{pageKey, {}});
        page = entry.pages.begin();
    } else if (page != entry.pages.begin()) {
        std::rotate(entry.pages.begin(), page, page + 1);
        page = entry.pages.begin();
    }
    auto& times = page->times;
    const auto live =
        std::find_if(times.begin(), times.end(), [&](Millis t) { return t > now - limits.window; });
    times.erase(times.begin(), live);
    if (times.size() >= limits.maxPerPage) {
        entry.lockedUntil = now + limits.lockout;
        times.clear();
        return {Admission::LockedByRate, entry.lockedUntil};
    }
    if (entry.inProgress >= limits.maxInProgress) {
        entry.lockedUntil = now + limits.lockout;
        return {Admission::LockedByInProgress, entry.lockedUntil};
    }
    times.push_back(now);
    ++entry.inProgress;
    return {Admission::Admitted, 0};
}

Millis LocalStore::LockedUntil(const ClientAddress& client, Millis now) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(client);
    return it != entries_.end() && now < it->second.lockedUntil ? it->second.lockedUntil : 0;
}

void LocalStore::Finish(const ClientAddress& client) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(client);
    if (it != entries_.end() && it->second.inProgress > 0) {
        --it->second.inProgress;
    }
}

bool LocalStore::ClaimLogRecord(const ClientAddress& client, Millis now, Millis period) {
    std::lock_guard lock(mutex_);
    Entry& entry = Find(client);
    if (now < entry.logClaimedUntil) {
        return false;
    }
    entry.logClaimedUntil = now + std::max<Millis>(period, 1);
    return true;
}

void LocalStore::CountRefusal() {
    std::lock_guard lock(mutex_);
    ++refused_;
}

StoreFigures LocalStore::Figures(Millis now) const {
    std::lock_guard lock(mutex_);
    StoreFigures f;
    f.trackedAddresses = entries_.size();
    f.capacity = capacity_;
    f.refusedRequests = refused_;
    f.lockedAddresses = static_cast<std::uint64_t>(std::count_if(
        entries_.begin(), entries_.end(), [now](const auto& e) { return now < e.second.lockedUntil; }));
    return f;
}

}  // namespace defense
