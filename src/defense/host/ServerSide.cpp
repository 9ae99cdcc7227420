#include "defense/host/ServerSide.h"

#include <algorithm>
#include <cstring>

#include "common/Text.h"
#include "defense/ClientKey.h"
#include "defense/LockRegistry.h"

namespace defense::host {

void RecordSetLock(LockRegistry& locks, const Verdict& verdict, std::string_view host, std::string_view path,
                   Millis now) {
    // A pass holder locked alone is counted among the locked but not listed: its key names no address.
    if (!IsAddressKey(verdict.client)) {
        return;
    }
    // Host and path, as the log names the page.
    char page[LockRegistry::kPageBytes];
    const std::size_t hostBytes = std::min(host.size(), sizeof page);
    std::memcpy(page, host.data(), hostBytes);
    const std::size_t pathBytes = std::min(path.size(), sizeof page - hostBytes);
    std::memcpy(page + hostBytes, path.data(), pathBytes);
    const Millis left = verdict.retryAfterSeconds > 0 ? Millis{verdict.retryAfterSeconds} * 1000 : 1000;
    locks.Record(verdict.client, verdict.rule, std::string_view(page, hostBytes + pathBytes), now + left,
                 now);
}

bool SafeHeaderValue(std::string_view value) {
    return !value.empty() && std::none_of(value.begin(), value.end(), common::IsAsciiControl);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

}  // namespace defense::host
