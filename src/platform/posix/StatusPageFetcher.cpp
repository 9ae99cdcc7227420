#include "platform/posix/StatusPageFetcher.h"

#include "platform/posix/CurlLibrary.h"

#include <atomic>

#include "platform/posix/WebServerStatus.h"

namespace platform::posix {
namespace {

constexpr std::size_t kMaxPageBytes = std::size_t{1} << 20;

size_t AppendBody(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    const std::size_t bytes = size * count;
    if (body->size() + bytes > kMaxPageBytes) {
        return 0;  // a status page is a few hundred bytes; anything this large is not one
    }
    body->append(data, bytes);
    return bytes;
}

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
        return Outcome{common::Failure{"Web 服务器的状态页没有及时回答"}, true};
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
        Outcome outcome;
        if (!IsLoopbackHttpAddress(address)) {
            outcome.page = common::Failure{"状态页地址不是本机回环地址上的 http 地址: " + address};
        } else if (handle_->curl == nullptr) {
            outcome.page = common::Failure{"无法初始化 HTTP 请求"};
        } else {
            std::string body;
            CURL* h = handle_->curl;
            curl::easy_setopt(h, CURLOPT_URL, address.c_str());
            curl::easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
            curl::easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
            curl::easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            curl::easy_setopt(h, CURLOPT_NOPROXY, "*");
            curl::easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()));
            curl::easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
            curl::easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody);
            curl::easy_setopt(h, CURLOPT_WRITEDATA, &body);
            curl::easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
            curl::easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &StopRequested);
            curl::easy_setopt(h, CURLOPT_XFERINFODATA, &handle_->stopping);
            // One connection for every read: the server keeps it open between them.
            curl::easy_setopt(h, CURLOPT_FORBID_REUSE, 0L);
            const CURLcode rc = curl::easy_perform(h);
            long code = 0;
            curl::easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
            if (rc != CURLE_OK) {
                // Time-outs and refused connections pass: a flooded or restarting server answers later.
                outcome.page =
                    common::Failure{std::string("无法读取 Web 服务器的状态页: ") + curl::easy_strerror(rc)};
                outcome.transient = rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_COULDNT_CONNECT ||
                                    rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR ||
                                    rc == CURLE_SEND_ERROR || rc == CURLE_PARTIAL_FILE;
            } else if (code != 200) {
                outcome.page = common::Failure{"Web 服务器的状态页回答了 HTTP " + std::to_string(code)};
            } else {
                outcome.page = std::move(body);
            }
        }
        std::lock_guard lock(mutex_);
        busy_ = false;
        done_ = std::move(outcome);
        changed_.notify_all();
    }
}

}  // namespace platform::posix
