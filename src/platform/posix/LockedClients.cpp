#include "platform/posix/LockedClients.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>

#include "common/Constants.h"
#include "formats/PublishedFigures.h"
#include "platform/PlatformTexts.h"
#include "platform/posix/ProcFiles.h"

namespace platform::posix {
namespace {

constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;

std::string SystemReason(int error) {
    return std::strerror(error);
}

}  // namespace

common::Result<formats::LockedList> ReadFreshLockedList(const std::string& path, std::time_t now) {
    const auto missing = [&path](const std::string& why) {
        return common::Failure{std::string(texts::LockedListMissing) + path + "（" + why + "）"};
    };
    const PublishedFile file = ReadPublishedFile(path, kMaxFileBytes);
    if (file.error != 0) {
        return missing(SystemReason(file.error));
    }
    if (!file.text) {
        return missing(texts::ProfileNotRegular);
    }
    auto list = formats::ParseLockedList(*file.text);
    if (!list || list->serverPid <= 1 || list->serverPid > INT32_MAX) {
        return missing("格式不符");
    }
    const std::int64_t age = static_cast<std::int64_t>(now) - list->updatedAt;
    if (age > formats::kPublishedFreshSeconds || age < -formats::kPublishedFreshSeconds ||
        (::kill(static_cast<pid_t>(list->serverPid), 0) != 0 && errno != EPERM)) {
        return missing("已过时");
    }
    return std::move(*list);
}

namespace {

// An address or prefix as the list and the administrator write them.
struct Prefix {
    bool v4 = false;
    unsigned char bytes[16] = {};
    int bits = 0;
};

std::optional<Prefix> ParsePrefix(std::string_view text) {
    std::string plain(text);
    int bits = -1;
    if (const auto slash = plain.rfind('/'); slash != std::string::npos) {
        const std::string_view length = std::string_view(plain).substr(slash + 1);
        const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), bits);
        if (length.empty() || ec != std::errc{} || end != length.data() + length.size() || bits < 0 ||
            bits > 128) {
            return std::nullopt;
        }
        plain.resize(slash);
    }
    Prefix prefix;
    if (::inet_pton(AF_INET, plain.c_str(), prefix.bytes) == 1) {
        prefix.v4 = true;
    } else if (::inet_pton(AF_INET6, plain.c_str(), prefix.bytes) != 1) {
        return std::nullopt;
    } else if (static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
               std::memcmp(prefix.bytes, kMapped, sizeof kMapped) == 0) {
        prefix.v4 = true;
        std::memmove(prefix.bytes, prefix.bytes + 12, 4);
        std::memset(prefix.bytes + 4, 0, 12);
        bits = bits < 0 ? -1 : std::max(bits - 96, 0);
    }
    // An IPv4 client is listed by its whole address.
    const int whole = prefix.v4 ? 32 : 128;
    prefix.bits = bits < 0 || prefix.v4 ? whole : bits;
    return prefix;
}

bool Holds(const Prefix& outer, const Prefix& inner) {
    if (outer.v4 != inner.v4 || inner.bits < outer.bits) {
        return false;
    }
    const auto whole = static_cast<std::size_t>(outer.bits / 8);
    if (std::memcmp(outer.bytes, inner.bytes, whole) != 0) {
        return false;
    }
    const int rest = outer.bits % 8;
    const auto mask = static_cast<unsigned char>(0xff00 >> rest);
    return rest == 0 || (outer.bytes[whole] & mask) == (inner.bytes[whole] & mask);
}

}  // namespace

common::Result<std::string> ListedEntryFor(const formats::LockedList& list, std::string_view typed) {
    const auto client = ParsePrefix(typed);
    if (!client) {
        return common::Failure{std::string(texts::NotAnAddress) + std::string(typed)};
    }
    for (const formats::LockedEntry& entry : list.entries) {
        if (const auto listed = ParsePrefix(entry.address); listed && Holds(*listed, *client)) {
            return entry.address;
        }
    }
    return common::Failure{std::string(texts::NotLocked) + std::string(typed)};
}

common::Result<std::string> WriteUnbanRequest(const std::string& folder, const std::string& listedAddress) {
    static thread_local std::minstd_rand random{std::random_device{}()};
    const std::string name = std::to_string(::getpid()) + "-" + std::to_string(random()) + ".unban";
    // Written under a dot name first, which the component passes by, so it never reads half a request.
    const std::string temp = folder + "/." + name;
    const std::string path = folder + "/" + name;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
        return common::Failure{std::string(texts::UnbanFolderUnusable) + folder + "（" + SystemReason(errno) +
                               "）"};
    }
    const std::string text = listedAddress + "\n";
    // Readable by the folder's group whatever the umask: under nginx a worker of that group takes it.
    const bool written =
        ::fchmod(fd, 0640) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int why = written ? errno : error;
        ::unlink(temp.c_str());
        return common::Failure{std::string(texts::UnbanFolderUnusable) + folder + "（" + SystemReason(why) +
                               "）"};
    }
    return path;
}

namespace {

bool Lists(const formats::LockedList& list, const std::string& address) {
    for (const formats::LockedEntry& entry : list.entries) {
        if (entry.address == address) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<common::Result<std::string>> UnbanClients(const std::string& folder,
                                                      const std::vector<std::string>& addresses,
                                                      const std::function<void()>& pause) {
    std::vector<common::Result<std::string>> outcomes;
    outcomes.reserve(addresses.size());
    const std::string listPath = folder + "/" + std::string(common::LockedListFileName);
    auto list = ReadFreshLockedList(listPath, std::time(nullptr));
    // The request files still to be taken by the component, by outcome index.
    std::vector<std::pair<std::size_t, std::string>> pending;
    for (const std::string& address : addresses) {
        if (!list.ok()) {
            outcomes.emplace_back(ParsePrefix(address)
                                      ? list.failure()
                                      : common::Failure{std::string(texts::NotAnAddress) + address});
            continue;
        }
        const common::Result<std::string> listed = ListedEntryFor(list.value(), address);
        if (!listed.ok()) {
            outcomes.emplace_back(listed.failure());
        } else if (auto request =
                       WriteUnbanRequest(folder + "/" + std::string(common::UnbanFolderName), listed.value());
                   !request.ok()) {
            outcomes.emplace_back(request.failure());
        } else {
            pending.emplace_back(outcomes.size(), request.value());
            outcomes.emplace_back(listed.value());
        }
    }
    if (pending.empty()) {
        return outcomes;
    }
    // The component takes requests once a second; five seconds cover a busy parent.
    constexpr int kRounds = 50;
    const auto anyLeft = [&pending] {
        for (const auto& [index, path] : pending) {
            if (::access(path.c_str(), F_OK) == 0) {
                return true;
            }
        }
        return false;
    };
    for (int round = 0; round < kRounds && anyLeft(); ++round) {
        pause();
    }
    std::vector<std::size_t> taken;
    for (const auto& [index, path] : pending) {
        if (::unlink(path.c_str()) == 0) {
            outcomes[index] = common::Failure{std::string(texts::UnbanNotTaken) + outcomes[index].value()};
        } else {
            taken.push_back(index);
        }
    }
    const auto anyListed = [&](const formats::LockedList& now) {
        for (const std::size_t index : taken) {
            if (Lists(now, outcomes[index].value())) {
                return true;
            }
        }
        return false;
    };
    for (int round = 0; round < kRounds && !taken.empty(); ++round) {
        list = ReadFreshLockedList(listPath, std::time(nullptr));
        if (list.ok() && !anyListed(list.value())) {
            return outcomes;
        }
        pause();
    }
    for (const std::size_t index : taken) {
        if (!list.ok() || Lists(list.value(), outcomes[index].value())) {
            outcomes[index] = common::Failure{std::string(texts::UnbanStillListed) + outcomes[index].value()};
        }
    }
    return outcomes;
}

common::Result<std::string> UnbanClient(const std::string& folder, std::string_view address,
                                        const std::function<void()>& pause) {
    return UnbanClients(folder, {std::string(address)}, pause).front();
}

}  // namespace platform::posix
