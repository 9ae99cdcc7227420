#include "defense/apache/Operations.h"

#include <time.h>

#include <ctime>

#include "defense/AddressList.h"
#include "defense/ClientKey.h"
#include "defense/CounterStore.h"
#include "defense/Engine.h"
#include "defense/LockRegistry.h"
#include "defense/LogRecord.h"
#include "defense/apache/OperateTexts.h"
#include "defense/host/FiguresFile.h"
#include "defense/host/LockedListFile.h"
#include "http_log.h"

APLOG_USE_MODULE(tesvo_cc);

namespace defense::apache {

using host::FormatLockedList;
using host::kMaxListedClients;
using host::LockedListHeader;
using host::PublishFiguresFile;
namespace {

Millis MonotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Millis>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// A request names an address or a listed prefix ("2001:db8:5::/48"); the key is the one this
// server counts the address under, whatever length the request wrote.
std::string WithoutPrefixLength(const std::string& text) {
    const auto slash = text.rfind('/');
    if (slash == std::string::npos || slash + 1 == text.size() || text.size() - slash > 4 ||
        text.find_first_not_of("0123456789", slash + 1) != std::string::npos) {
        return text;
    }
    return text.substr(0, slash);
}

// What the error log quotes of a request: printable ASCII only.
std::string Printable(const std::string& text) {
    std::string out;
    for (const char c : text.substr(0, 64)) {
        out += c >= 0x20 && c < 0x7f && c != '"' ? c : '?';
    }
    return out;
}

}  // namespace

Operations::Operations(server_rec* server, std::string listPath, std::string unbanFolder,
                       const Engine& engine, LockRegistry* registry, LogSink* log, UnbanOwners owners)
    : server_(server),
      listPath_(std::move(listPath)),
      unbanFolder_(std::move(unbanFolder)),
      engine_(engine),
      registry_(registry),
      log_(log),
      owners_(owners) {}

void Operations::Unban(const std::string& file, const std::string& text, std::int64_t now) {
    const auto address = ParseAddress(WithoutPrefixLength(text));
    if (!address) {
        ap_log_error(APLOG_MARK, APLOG_WARNING, 0, server_, texts::kUnbanBadAddress, Printable(file).c_str(),
                     Printable(text).c_str());
        return;
    }
    const ClientAddress key = CountingKey(*address, engine_.Ipv6Prefix());
    const std::string shown = KeyText(key, engine_.Ipv6Prefix());
    // Through the store's own call, so a store shared by several servers lets the client in on all.
    const bool wasLocked = engine_.Unban(*address, now);
    if (registry_ != nullptr) {
        registry_->Forget(key);
    }
    if (!wasLocked) {
        ap_log_error(APLOG_MARK, APLOG_NOTICE, 0, server_, texts::kUnbanNotLocked, Printable(file).c_str(),
                     shown.c_str());
        return;
    }
    ap_log_error(APLOG_MARK, APLOG_NOTICE, 0, server_, texts::kUnbanDone, shown.c_str(),
                 Printable(file).c_str());
    if (log_ != nullptr) {
        LogRecord record;
        record.rule = Rule::Unlocked;
        record.address = shown;
        log_->Write(record);
    }
}

void Operations::Tick(std::int64_t serverPid, std::uint64_t lockedNow) {
    const UnbanTake take = TakeUnbanRequests(unbanFolder_, owners_);
    if (!take.folderProblem.empty()) {
        if (!folderNoted_) {
            ap_log_error(APLOG_MARK, APLOG_WARNING, 0, server_, texts::kUnbanFolderUnsafe,
                         unbanFolder_.c_str(), take.folderProblem.c_str());
        }
        folderNoted_ = true;
    } else {
        folderNoted_ = false;
    }
    for (const RefusedEntry& refused : take.refused) {
        ap_log_error(APLOG_MARK, APLOG_WARNING, 0, server_, texts::kUnbanRefused,
                     Printable(refused.file).c_str(), unbanFolder_.c_str(), refused.reason.c_str());
    }
    const Millis now = MonotonicNow();
    for (const UnbanRequest& request : take.requests) {
        for (const std::string& address : request.addresses) {
            Unban(request.file, address, now);
        }
    }

    LockedListHeader header;
    header.serverPid = serverPid;
    header.updatedAt = static_cast<std::int64_t>(std::time(nullptr));
    header.lockedNow = lockedNow;
    const std::vector<LockedClient> clients =
        registry_ != nullptr ? registry_->Locked(now, kMaxListedClients) : std::vector<LockedClient>{};
    const common::Status written =
        PublishFiguresFile(listPath_, FormatLockedList(header, clients, now, engine_.Ipv6Prefix()));
    if (!written.ok() && !listNoted_) {
        ap_log_error(APLOG_MARK, APLOG_WARNING, 0, server_, texts::kLockedListFailed,
                     written.failure().description.c_str());
    }
    listNoted_ = !written.ok();
}

}  // namespace defense::apache
