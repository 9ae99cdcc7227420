/*
 * Reads the figures file the defense component publishes and keeps it only when it parses, names a
 * plausible server process, was written within the freshness window of `now` and that process
 * still exists.
 */
#include "platform/posix/ComponentFigures.h"

#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/posix/ProcFiles.h"

namespace platform::posix {
namespace {

constexpr std::size_t kMaxFileBytes = 4096;

}  // namespace

std::optional<formats::Figures> ReadFreshComponentFigures(const std::string& path, std::time_t now) {
    const PublishedFile file = ReadPublishedFile(path, kMaxFileBytes);
    if (!file.text || file.text->empty()) {
        return std::nullopt;
    }
    auto figures = formats::ParseFigures(*file.text);
    // A pid of 0 or 1 is refused, and so is one above INT32_MAX, which would not fit a pid_t.
    if (!figures || figures->serverPid <= 1 || figures->serverPid > INT32_MAX) {
        return std::nullopt;
    }
    const std::int64_t age = static_cast<std::int64_t>(now) - figures->updatedAt;
    // The window is checked both ways, so a timestamp slightly in the future is still taken.
    // Example: with a window of 10, an age of -10 passes and -11 fails.
    if (age > formats::kPublishedFreshSeconds || age < -formats::kPublishedFreshSeconds) {
        return std::nullopt;
    }
    // A server that has ended leaves its last figures behind.
    if (::kill(static_cast<pid_t>(figures->serverPid), 0) != 0 && errno != EPERM) {
        return std::nullopt;
    }
    return figures;
}

}  // namespace platform::posix
