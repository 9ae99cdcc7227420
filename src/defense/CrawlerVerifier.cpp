#include "defense/CrawlerVerifier.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "defense/AddressList.h"

namespace defense {
namespace {

// One claim waiting for its lookup. `domains` belongs to the settings, which outlive the verifier.
struct Claimed {
    ClientAddress address;
    const CrawlerDomains* domains = nullptr;
    Millis asked = 0;
};

// One lookup on its own thread. Everything it reads is its own copy: a lookup given up may
// return long after the verifier and the settings are gone.
struct Job {
    ClientAddress address;
    CrawlerDomains domains;
    Millis deadline = 0;
    // Written by the lookup's thread under the shared mutex.
    bool done = false;
    std::string name;
    CrawlerCheck check = CrawlerCheck::NoName;
};

std::string AddressText(const ClientAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (IsV4Mapped(address)) {
        ::inet_ntop(AF_INET, address.bytes.data() + 12, text, sizeof text);
    } else {
        ::inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text);
    }
    return text;
}

std::vector<ClientAddress> ForwardAddresses(const char* name) {
    std::vector<ClientAddress> addresses;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &list) != 0) {
        return addresses;
    }
    for (const addrinfo* at = list; at != nullptr; at = at->ai_next) {
        ClientAddress address;
        if (at->ai_family == AF_INET && at->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in in{};
            std::memcpy(&in, at->ai_addr, sizeof in);
            address.bytes[10] = 0xff;
            address.bytes[11] = 0xff;
            std::memcpy(address.bytes.data() + 12, &in.sin_addr, 4);
        } else if (at->ai_family == AF_INET6 && at->ai_addrlen >= sizeof(sockaddr_in6)) {
            sockaddr_in6 in6{};
            std::memcpy(&in6, at->ai_addr, sizeof in6);
            std::memcpy(address.bytes.data(), &in6.sin6_addr, 16);
        } else {
            continue;
        }
        addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    return addresses;
}

// The system resolver's verdict: the address's name (NSS, so the hosts file counts), then that
// name's addresses. Blocks for as long as the resolver takes.
CrawlerCheck Resolve(const ClientAddress& address, const CrawlerDomains& domains, std::string& name) {
    sockaddr_storage socketAddress{};
    socklen_t length = 0;
    if (IsV4Mapped(address)) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        std::memcpy(&in.sin_addr, address.bytes.data() + 12, 4);
        std::memcpy(&socketAddress, &in, sizeof in);
        length = sizeof in;
    } else {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_addr, address.bytes.data(), 16);
        std::memcpy(&socketAddress, &in6, sizeof in6);
        length = sizeof in6;
    }
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), length, host, sizeof host, nullptr,
                      0, NI_NAMEREQD) != 0) {
        return CrawlerCheck::NoName;
    }
    name = host;
    if (!NameInDomains(name, domains)) {
        return CrawlerCheck::OutsideDomains;
    }
    const std::vector<ClientAddress> forward = ForwardAddresses(host);
    return CheckCrawler(address, domains, name, forward);
}

}  // namespace

struct CrawlerVerifier::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::array<Claimed, kQueueSize> queue{};  ///< a ring: the request's thread never allocates
    std::size_t head = 0;
    std::size_t count = 0;
    int running = 0;  ///< lookups whose thread has not returned, given up or not
    bool stop = false;

    Claimed Pop() {
        const Claimed claimed = queue[head];
        head = (head + 1) % kQueueSize;
        --count;
        return claimed;
    }
};

CrawlerVerifier::CrawlerVerifier(CrawlerCache cache, Reporter report)
    : cache_(cache), report_(std::move(report)), shared_(std::make_shared<Shared>()) {}

CrawlerVerifier::~CrawlerVerifier() {
    Stop();
}

void CrawlerVerifier::Start() {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { Run(); });
    }
}

void CrawlerVerifier::Stop() {
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->wake.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    const std::lock_guard lock(shared_->mutex);
    while (shared_->count > 0) {
        const Claimed claimed = shared_->Pop();
        cache_.Release(claimed.address, claimed.domains->key);
    }
}

CrawlerVerdict CrawlerVerifier::Find(const ClientAddress& address, const CrawlerDomains& domains,
                                     Millis now) {
    return cache_.Find(address, domains.key, now);
}

void CrawlerVerifier::Lookup(const ClientAddress& address, const CrawlerDomains& domains, Millis now) {
    // A request never waits here: when the verifier's thread holds the queue, the claimant's next
    // request asks again.
    std::unique_lock lock(shared_->mutex, std::try_to_lock);
    if (!lock.owns_lock() || shared_->stop || shared_->count == kQueueSize) {
        return;
    }
    if (!cache_.Claim(address, domains.key, now)) {
        return;  // a verdict, or another process's lookup under way
    }
    shared_->queue[(shared_->head + shared_->count) % kQueueSize] = {address, &domains, now};
    ++shared_->count;
    shared_->wake.notify_one();
}

void CrawlerVerifier::Run() {
    std::vector<std::shared_ptr<Job>> due;  // lookups whose verdict is still to be recorded
    std::vector<CrawlerReport> reports;
    bool stuckReported = false;
    std::unique_lock lock(shared_->mutex);
    while (!shared_->stop) {
        const Millis now = MonotonicMillis();
        for (auto it = due.begin(); it != due.end();) {
            Job& job = **it;
            if (!job.done && now < job.deadline) {
                ++it;
                continue;
            }
            // A lookup past its time is not verified; its thread is left to the resolver.
            const bool timedOut = !job.done;
            const bool verified = !timedOut && job.check == CrawlerCheck::Verified;
            cache_.Record(job.address, job.domains.key, verified, now);
            reports.push_back(
                {CrawlerReport::Kind::Verdict, AddressText(job.address), job.name, job.check, timedOut, 0});
            it = due.erase(it);
        }
        while (shared_->count > 0 && shared_->running < kMaxRunning) {
            const Claimed claimed = shared_->Pop();
            if (now - claimed.asked > kMaxQueueWait) {
                cache_.Release(claimed.address, claimed.domains->key);
                continue;
            }
            auto job = std::make_shared<Job>();
            job->address = claimed.address;
            job->domains = *claimed.domains;
            job->deadline = now + kLookupTimeout;
            try {
                std::thread([shared = shared_, job] {
                    std::string name;
                    const CrawlerCheck check = Resolve(job->address, job->domains, name);
                    const std::lock_guard done(shared->mutex);
                    job->name = std::move(name);
                    job->check = check;
                    job->done = true;
                    --shared->running;
                    shared->wake.notify_all();
                }).detach();
            } catch (const std::system_error&) {
                cache_.Release(claimed.address, claimed.domains->key);
                continue;
            }
            ++shared_->running;
            due.push_back(std::move(job));
        }
        // Every slot held, some by lookups given up on: said once until they drain.
        const bool hanging = shared_->running > static_cast<int>(due.size());
        if (shared_->running >= kMaxRunning && hanging && !stuckReported) {
            reports.push_back(
                {CrawlerReport::Kind::Stuck, {}, {}, CrawlerCheck::NoName, false, shared_->running});
            stuckReported = true;
        } else if (shared_->running < kMaxRunning / 2) {
            stuckReported = false;
        }
        if (!reports.empty()) {
            lock.unlock();
            for (const CrawlerReport& report : reports) {
                if (report_) {
                    report_(report);
                }
            }
            reports.clear();
            lock.lock();
            continue;
        }
        Millis wakeAt = now + 1000;
        for (const auto& job : due) {
            wakeAt = std::min(wakeAt, job->deadline);
        }
        shared_->wake.wait_for(lock, std::chrono::milliseconds(std::max<Millis>(1, wakeAt - now)));
    }
    // Stopped: the lookups still under way will report to nobody, so another process may claim.
    for (const auto& job : due) {
        cache_.Release(job->address, job->domains.key);
    }
}

}  // namespace defense
