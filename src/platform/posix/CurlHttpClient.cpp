/*
 * Performs HTTP GET requests through libcurl, in two ways: Get runs a whole transfer on the
 * caller's thread, while StartGet returns an AsyncHttpRequest that advances the transfer a step at
 * each ReadyState call. Transfer owns the easy handle, the header list and the received body, and
 * it enforces the body cap in its write callback. CurlAsyncRequest adds a multi handle of its own,
 * which it removes and frees before its Transfer goes. Both paths turn a finished transfer into a
 * body or a failure through Transfer::Outcome.
 */
#include "platform/posix/CurlHttpClient.h"

#include "platform/posix/CurlLibrary.h"

#include <string_view>

namespace platform::posix {
namespace {

// An address curl can parse, with the scheme "http" or "https".
bool IsWebAddress(const std::string& address) {
    // Anything curl cannot parse, and any scheme other than http or https such as file or ftp, is
    // refused before a request is set up.
    CURLU* url = curl::url();
    if (url == nullptr) {
        return false;
    }
    char* scheme = nullptr;
    const bool ok = curl::url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
                    curl::url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                    (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
    curl::free(scheme);
    curl::url_cleanup(url);
    return ok;
}

// One GET with its handle, header list and received body. Used by both kinds of request.
class Transfer {
public:
    // easy_init may return null; that is reported by Prepare, not here.
    explicit Transfer(std::size_t maxBodyBytes) : maxBodyBytes_(maxBodyBytes), easy_(curl::easy_init()) {}
    ~Transfer() {
        if (easy_ != nullptr) {
            curl::easy_cleanup(easy_);
        }
        // The header list is freed only after the handle, because CURLOPT_HTTPHEADER keeps a
        // pointer to the list rather than a copy.
        curl::slist_free_all(headers_);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    common::Status Prepare(const std::string& address, const HttpHeaders& headers, const HttpLimits& limits) {
        if (easy_ == nullptr) {
            return common::Failure{"the HTTP client could not be created"};
        }
        if (!IsWebAddress(address)) {
            return common::Failure{"not a web address: " + address};
        }
        for (const auto& [name, value] : headers) {
            const std::string line = name + ": " + value;
            // On failure slist_append leaves the old list as it was, so headers_ still points to a
            // list that the destructor frees.
            curl_slist* grown = curl::slist_append(headers_, line.c_str());
            if (grown == nullptr) {
                return common::Failure{"out of memory"};
            }
            headers_ = grown;
        }
        // Cleared so that Outcome can tell whether curl wrote a message during this transfer.
        errorText_[0] = '\0';
        // Both the request and its redirects are limited to http and https, with at most three
        // redirects. NOSIGNAL keeps curl from using signals for its timeouts. WRITEDATA stores
        // `this`, so a Transfer must not move while its handle is in use; that is why copying is
        // deleted and StartGet keeps it in a unique_ptr.
        const bool ok =
            curl::easy_setopt(easy_, CURLOPT_URL, address.c_str()) == CURLE_OK &&
            curl::easy_setopt(easy_, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            curl::easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl::easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl::easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl::easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl::easy_setopt(easy_, CURLOPT_MAXREDIRS, 3L) == CURLE_OK &&
            curl::easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs) == CURLE_OK &&
            curl::easy_setopt(easy_, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs) == CURLE_OK &&
            curl::easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_) == CURLE_OK &&
            curl::easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_) == CURLE_OK &&
            curl::easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::Receive) == CURLE_OK &&
            curl::easy_setopt(easy_, CURLOPT_WRITEDATA, this) == CURLE_OK;
        if (!ok) {
            return common::Failure{"the HTTP request could not be prepared"};
        }
#if LIBCURL_VERSION_NUM >= 0x075700
        // A name server that never answers keeps the resolver's thread busy long after the
        // request has timed out; without this, ending the request waits for that thread on the
        // window's thread (and holds the process after the window has closed).
        curl::easy_setopt(easy_, CURLOPT_QUICK_EXIT, 1L);
#endif
        return {};
    }

    CURL* Handle() const {
        return easy_;
    }
    std::string& Body() {
        return body_;
    }

    // The outcome of a finished transfer: the body, or why there is none.
    common::Result<std::string> Outcome(CURLcode code) {
        if (code == CURLE_OK) {
            // The body is moved out, so a second call would return an empty body.
            return std::move(body_);
        }
        body_.clear();
        // A refusal by Receive shows up in curl as a write error; the size message is given in its
        // place.
        if (tooLong_) {
            return common::Failure{"the reply is longer than " + std::to_string(maxBodyBytes_) + " bytes"};
        }
        return common::Failure{errorText_[0] != '\0' ? std::string(errorText_) : curl::easy_strerror(code)};
    }

private:
    static std::size_t Receive(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        const std::size_t bytes = size * count;
        // Example: with a cap of 1000 and 900 bytes held, a chunk of 200 makes 1100, so the chunk
        // is refused and nothing of it is kept.
        if (transfer->body_.size() + bytes > transfer->maxBodyBytes_) {
            transfer->tooLong_ = true;
            return 0;  // ends the transfer with a write error
        }
        transfer->body_.append(data, bytes);
        return bytes;
    }

    std::size_t maxBodyBytes_;
    CURL* easy_;
    curl_slist* headers_ = nullptr;
    std::string body_;
    bool tooLong_ = false;
    char errorText_[CURL_ERROR_SIZE] = {};
};

class CurlAsyncRequest : public AsyncHttpRequest {
public:
    CurlAsyncRequest(std::unique_ptr<Transfer> transfer, CURLM* multi)
        : transfer_(std::move(transfer)), multi_(multi) {}
    ~CurlAsyncRequest() override {
        // The handle is removed from the multi handle before the multi handle is freed; transfer_
        // is destroyed only after this body runs, so the easy handle goes last.
        curl::multi_remove_handle(multi_, transfer_->Handle());
        curl::multi_cleanup(multi_);
    }
    CurlAsyncRequest(const CurlAsyncRequest&) = delete;
    CurlAsyncRequest& operator=(const CurlAsyncRequest&) = delete;

    // Each call runs one non-blocking step of the multi handle, so the caller has to keep polling
    // until Done. Once done, later calls do no further work.
    int ReadyState() override {
        if (done_) {
            return Done;
        }
        int running = 0;
        if (curl::multi_perform(multi_, &running) != CURLM_OK) {
            // A failure of the multi handle itself ends the request with an error code, and the
            // body stays empty.
            Finish(CURLE_FAILED_INIT);
            return Done;
        }
        int queued = 0;
        while (CURLMsg* message = curl::multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                Finish(message->data.result);
                return Done;
            }
        }
        // The state reads Sent until the first bytes of the reply have arrived.
        return transfer_->Body().empty() ? Sent : Receiving;
    }

    std::string ResponseBody() const override { return body_; }

private:
    void Finish(CURLcode code) {
        done_ = true;
        // The reason of a failure is not kept; ResponseBody is then empty.
        auto outcome = transfer_->Outcome(code);
        if (outcome) {
            body_ = std::move(outcome).value();
        }
    }

    std::unique_ptr<Transfer> transfer_;
    CURLM* multi_;
    bool done_ = false;
    std::string body_;
};

}  // namespace

// The library is set up at the first request, not when the client is made at start-up.
CurlHttpClient::CurlHttpClient(HttpLimits limits) : limits_(limits) {}

common::Result<std::string> CurlHttpClient::Get(const std::string& address, const HttpHeaders& headers) {
    Transfer transfer(limits_.maxBodyBytes);
    if (auto prepared = transfer.Prepare(address, headers, limits_); !prepared) {
        return prepared.failure();
    }
    // easy_perform blocks until the transfer ends, bounded by the limits' connect and total
    // timeouts.
    return transfer.Outcome(curl::easy_perform(transfer.Handle()));
}

common::Result<std::unique_ptr<AsyncHttpRequest>> CurlHttpClient::StartGet(const std::string& address,
                                                                           const HttpHeaders& headers) {
    auto transfer = std::make_unique<Transfer>(limits_.maxBodyBytes);
    if (auto prepared = transfer->Prepare(address, headers, limits_); !prepared) {
        return prepared.failure();
    }
    // Each request gets a multi handle of its own, which CurlAsyncRequest frees when it is
    // destroyed.
    CURLM* multi = curl::multi_init();
    if (multi == nullptr) {
        return common::Failure{"the HTTP client could not be created"};
    }
    if (curl::multi_add_handle(multi, transfer->Handle()) != CURLM_OK) {
        // On this path no CurlAsyncRequest exists yet, so the multi handle is freed here; the
        // Transfer is freed by its unique_ptr.
        curl::multi_cleanup(multi);
        return common::Failure{"the HTTP request could not be started"};
    }
    std::unique_ptr<AsyncHttpRequest> request =
        std::make_unique<CurlAsyncRequest>(std::move(transfer), multi);
    // The first step resolves the name and opens the connection in the background.
    request->ReadyState();
    return request;
}

}  // namespace platform::posix

namespace platform {

std::unique_ptr<HttpClient> CreateHttpClient() {
    return std::make_unique<posix::CurlHttpClient>();
}

}  // namespace platform
