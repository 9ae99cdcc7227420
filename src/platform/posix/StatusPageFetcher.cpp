#include "platform/posix/StatusPageFetcher.h"

#include "platform/PlatformTexts.h"
#include "platform/posix/CurlLibrary.h"

#include <atomic>

#include "platform/posix/WebServerStatus.h"

namespace platform::posix {
namespace {

int StopRequested(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

}  // namespace

struct StatusPageFetcher::Handle {
    CURL* curl = nullptr;
    std::atomic<bool> stopping = false;
    ~Handle() {
        if (curl != nullptr) {
            curl::easy_cleanup(curl);
        }
    }
};

StatusPageFetcher::StatusPageFetcher(std::chrono::milliseconds timeout)
    : handle_(std::make_unique<Handle>()), timeout_(timeout) {
    worker_ = std::thread([this] { Run(); });
}

StatusPageFetcher::~StatusPageFetcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    handle_->stopping = true;  // ends a read under way at its next progress call
    changed_.notify_all();
    worker_.join();
}

StatusPageFetcher::Outcome StatusPageFetcher::Read(const std::string& address,
                                                   std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!busy_ && !done_) {
        requested_ = address;
        busy_ = true;
        changed_.notify_all();
    }
    changed_.wait_for(lock, wait, [this] { return done_.has_value(); });
    if (!done_) {
        return Outcome{common::Failure{texts::StatusPageTooSlow}, true};
    }
    Outcome outcome = std::move(*done_);
    done_.reset();
    return outcome;
}

void StatusPageFetcher::Run() {
    for (;;) {
        std::string address;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || requested_.has_value(); });
            if (stopping_) {
                return;
            }
            address = std::move(*requested_);
            requested_.reset();
        }
        // The handle is made for the first read: the monitor is built long before it reads.
        if (handle_->curl == nullptr) {
            handle_->curl = curl::easy_init();
        }
        if (CURL* h = handle_->curl; h != nullptr) {
            curl::easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
            curl::easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &StopRequested);
            curl::easy_setopt(h, CURLOPT_XFERINFODATA, &handle_->stopping);
            // One connection for every read: the server keeps it open between them.
            curl::easy_setopt(h, CURLOPT_FORBID_REUSE, 0L);
        }
        Outcome outcome = ReadStatusPage(handle_->curl, address, timeout_);
        std::lock_guard lock(mutex_);
        busy_ = false;
        done_ = std::move(outcome);
        changed_.notify_all();
    }
}

}  // namespace platform::posix
