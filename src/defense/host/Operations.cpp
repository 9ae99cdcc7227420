/*
 * Carries out the administrator's operations: unban requests and the list of locked clients.
 * TakeUnbanRequests takes the folder's requests and passes each address to Unban. Unban parses the
 * address, lifts the lock through the engine, forgets it in the registry, notes the result and
 * logs an Unlocked record. LockedList caches the registry's locked clients and reads them again
 * only when the registry's change count moves or the earliest listed lock ends. The noted flags
 * keep a repeated failure to one warning.
 */
#include "defense/host/Operations.h"

#include <time.h>
#include <algorithm>
#include <limits>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "defense/AddressList.h"
#include "defense/ClientKey.h"
#include "defense/CounterStore.h"
#include "defense/Engine.h"
#include "defense/LockRegistry.h"
#include "defense/LogRecord.h"
#include "defense/host/LockedListFile.h"
#include "defense/host/OperateTexts.h"

namespace defense::host {
namespace {

// A request names an address or a listed prefix ("2001:db8:5::/48"); the key is the one this
// server counts the address under, whatever length the request wrote.
std::string WithoutPrefixLength(const std::string& text) {
    // Only a slash followed by one to three digits is stripped: "2001:db8:5::/48" gives
    // "2001:db8:5::", while "x/", "x/1234" or "x/4a" stay whole for ParseAddress to judge.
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
    // Keeps at most 64 characters and turns control bytes, bytes above 0x7e and double quotes into
    // '?', so a request's text cannot break the note's line or its quotes.
    for (const char c : text.substr(0, 64)) {
        out += c >= 0x20 && c < 0x7f && c != '"' ? c : '?';
    }
    return out;
}

}  // namespace

Operations::Operations(std::string unbanFolder, const Engine& engine, LockRegistry* registry, LogSink* log,
                       UnbanOwners owners, NoteWriter note)
    : unbanFolder_(std::move(unbanFolder)),
      engine_(engine),
      registry_(registry),
      log_(log),
      owners_(owners),
      note_(std::move(note)) {}

void Operations::Say(NoteLevel level, const char* format, ...) const {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Notes longer than 1023 characters are cut; with no writer set the note is dropped.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (note_) {
        note_(level, text);
    }
}

void Operations::Unban(const std::string& file, const std::string& text, std::int64_t now) {
    const auto address = ParseAddress(WithoutPrefixLength(text));
    if (!address) {
        Say(NoteLevel::Warning, texts::kUnbanBadAddress, Printable(file).c_str(), Printable(text).c_str());
        return;
    }
    // The registry and the notes use the counting key, so an IPv6 address is reported as the
    // prefix it is counted under.
    const ClientAddress key = CountingKey(*address, engine_.Ipv6Prefix());
    const std::string shown = KeyText(key, engine_.Ipv6Prefix());
    // Through the store's own call, so a store shared by several servers lets the client in on all.
    const bool wasLocked = engine_.Unban(*address, now);
    if (registry_ != nullptr) {
        // Forgotten even when the engine found no lock, so a leftover registry entry is cleared
        // either way.
        registry_->Forget(key);
    }
    if (!wasLocked) {
        Say(NoteLevel::Notice, texts::kUnbanNotLocked, Printable(file).c_str(), shown.c_str());
        return;
    }
    Say(NoteLevel::Notice, texts::kUnbanDone, shown.c_str(), Printable(file).c_str());
    if (log_ != nullptr) {
        LogRecord record;
        record.rule = Rule::Unlocked;
        record.address = shown;
        log_->Write(record);
    }
}

void Operations::TakeUnbanRequests() {
    const UnbanTake take = defense::TakeUnbanRequests(unbanFolder_, owners_);
    if (!take.folderProblem.empty()) {
        // The flag is reset only when a take finds no problem, so the warning repeats only after
        // the folder was usable in between.
        if (!folderNoted_) {
            Say(NoteLevel::Warning, texts::kUnbanFolderUnsafe, unbanFolder_.c_str(),
                take.folderProblem.c_str());
        }
        folderNoted_ = true;
    } else {
        folderNoted_ = false;
    }
    for (const RefusedEntry& refused : take.refused) {
        Say(NoteLevel::Warning, texts::kUnbanRefused, Printable(refused.file).c_str(), unbanFolder_.c_str(),
            refused.reason.c_str());
    }
    // One time is taken for every request of this take.
    const Millis now = MonotonicMillis();
    for (const UnbanRequest& request : take.requests) {
        for (const std::string& address : request.addresses) {
            Unban(request.file, address, now);
        }
    }
}

std::string Operations::LockedList(std::int64_t serverPid, std::uint64_t lockedNow) {
    const Millis now = MonotonicMillis();
    LockedListHeader header;
    header.serverPid = serverPid;
    header.updatedAt = static_cast<std::int64_t>(std::time(nullptr));
    header.lockedNow = lockedNow;
    if (registry_ != nullptr) {
        // Read before the registry: a lock set meanwhile makes the next list read it again.
        const std::uint64_t changes = registry_->Changes();
        // listedChanges_ starts empty, so the first call always reads the registry.
        if (changes != listedChanges_ || now >= listedUntil_) {
            listed_ = registry_->Locked(now, kMaxListedClients);
            listedChanges_ = changes;
            // With nothing listed the deadline is the largest Millis, so only a change causes a
            // new read.
            listedUntil_ = std::numeric_limits<Millis>::max();
            for (const LockedClient& client : listed_) {
                listedUntil_ = std::min(listedUntil_, client.until);
            }
        }
    }
    // With no registry, listed_ stays empty and every lock is counted as unlisted.
    return FormatLockedList(header, listed_, now, engine_.Ipv6Prefix());
}

void Operations::ListPublished(const common::Status& written) {
    if (!written.ok() && !listNoted_) {
        Say(NoteLevel::Warning, texts::kLockedListFailed, written.failure().description.c_str());
    }
    // The flag follows the latest result, so the first failure after a success is noted again.
    listNoted_ = !written.ok();
}

}  // namespace defense::host
