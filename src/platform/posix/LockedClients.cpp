#include "platform/posix/LockedClients.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::string ListedForm(std::string_view text) {
    std::string plain(text);
    if (plain.ends_with("/64")) {
        plain.resize(plain.size() - 3);
    }
    unsigned char bytes[16] = {};
    char out[INET6_ADDRSTRLEN] = {};
    if (::inet_pton(AF_INET, plain.c_str(), bytes) == 1) {
        ::inet_ntop(AF_INET, bytes, out, sizeof out);
        return out;
    }
    if (::inet_pton(AF_INET6, plain.c_str(), bytes) != 1) {
        return {};
    }
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0) {
        ::inet_ntop(AF_INET, bytes + 12, out, sizeof out);
        return out;
    }
    // Counted per /64: the list shows the prefix.
    std::memset(bytes + 8, 0, 8);
    ::inet_ntop(AF_INET6, bytes, out, sizeof out);
    return std::string(out) + "/64";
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
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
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

bool Holds(const formats::LockedList& list, const std::string& address) {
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
        const std::string listed = ListedForm(address);
        if (listed.empty()) {
            outcomes.emplace_back(common::Failure{std::string(texts::NotAnAddress) + address});
        } else if (!list.ok()) {
            outcomes.emplace_back(list.failure());
        } else if (!Holds(list.value(), listed)) {
            outcomes.emplace_back(common::Failure{std::string(texts::NotLocked) + listed});
        } else if (auto request =
                       WriteUnbanRequest(folder + "/" + std::string(common::UnbanFolderName), listed);
                   !request.ok()) {
            outcomes.emplace_back(request.failure());
        } else {
            pending.emplace_back(outcomes.size(), request.value());
            outcomes.emplace_back(listed);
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
            if (Holds(now, outcomes[index].value())) {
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
        if (!list.ok() || Holds(list.value(), outcomes[index].value())) {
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
