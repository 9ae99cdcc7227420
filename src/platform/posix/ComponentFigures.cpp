#include "platform/posix/ComponentFigures.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/posix/ProcFiles.h"

namespace platform::posix {
namespace {

constexpr std::size_t kMaxFileBytes = 4096;

std::optional<std::int64_t> ParseNumber(std::string_view text) {
    std::int64_t value = 0;
    if (text.empty() || text.size() > 18) {
        return std::nullopt;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

// The value of `key` in the figures' lines, when it is there.
std::optional<std::int64_t> ValueOf(std::string_view text, std::string_view key) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
            return ParseNumber(line.substr(key.size() + 1));
        }
    }
    return std::nullopt;
}

std::optional<ComponentFigures::Farm> ParseFarmFigures(std::string_view text) {
    const auto connected = ValueOf(text, "FarmConnected");
    const auto failOpen = ValueOf(text, "FarmFailOpenSeconds");
    const auto dropped = ValueOf(text, "FarmDroppedCalls");
    const auto sent = ValueOf(text, "FarmSentCalls");
    const auto batch = ValueOf(text, "FarmBatchMicros");
    if (!connected || *connected > 1 || !failOpen || !dropped || !sent || !batch) {
        return std::nullopt;
    }
    return ComponentFigures::Farm{*connected == 1, *failOpen, *dropped, *sent, *batch};
}

}  // namespace

std::optional<ComponentFigures> ParseComponentFigures(std::string_view text) {
    ComponentFigures figures;
    const struct {
        std::string_view key;
        std::int64_t ComponentFigures::*field;
    } keys[] = {
        {"ServerPid", &ComponentFigures::serverPid},
        {"UpdatedAt", &ComponentFigures::updatedAt},
        {"CurrentConnections", &ComponentFigures::currentConnections},
        {"MaximumConnections", &ComponentFigures::maximumConnections},
        {"BytesSent", &ComponentFigures::bytesSent},
        {"LockedAddresses", &ComponentFigures::lockedAddresses},
        {"RefusedRequests", &ComponentFigures::refusedRequests},
    };
    unsigned seen = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        for (std::size_t i = 0; i < std::size(keys); ++i) {
            if (line.substr(0, equals) != keys[i].key) {
                continue;
            }
            const auto value = ParseNumber(line.substr(equals + 1));
            if (!value || (seen & (1u << i)) != 0) {
                return std::nullopt;
            }
            figures.*keys[i].field = *value;
            seen |= 1u << i;
        }
    }
    if (seen != (1u << std::size(keys)) - 1) {
        return std::nullopt;
    }
    figures.farm = ParseFarmFigures(text);
    return figures;
}

std::optional<ComponentFigures> ReadFreshComponentFigures(const std::string& path, std::time_t now) {
    const PublishedFile file = ReadPublishedFile(path, kMaxFileBytes);
    if (!file.text || file.text->empty()) {
        return std::nullopt;
    }
    auto figures = ParseComponentFigures(*file.text);
    if (!figures || figures->serverPid <= 1 || figures->serverPid > INT32_MAX) {
        return std::nullopt;
    }
    const std::int64_t age = static_cast<std::int64_t>(now) - figures->updatedAt;
    if (age > kFiguresFreshSeconds || age < -kFiguresFreshSeconds) {
        return std::nullopt;
    }
    // A server that has ended leaves its last figures behind.
    if (::kill(static_cast<pid_t>(figures->serverPid), 0) != 0 && errno != EPERM) {
        return std::nullopt;
    }
    return figures;
}

}  // namespace platform::posix
