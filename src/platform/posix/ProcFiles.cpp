#include "platform/posix/ProcFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace platform::posix {
namespace {

// Reads the next unsigned decimal field of `text` from `pos` on, passing over leading blanks.
std::optional<std::uint64_t> NextNumber(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && text[pos] == ' ') {
        ++pos;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), value);
    if (ec != std::errc{}) {
        return std::nullopt;
    }
    pos = static_cast<std::size_t>(end - text.data());
    return value;
}

// Passes over `count` blank-separated fields.
void SkipFields(std::string_view text, std::size_t& pos, int count) {
    for (int i = 0; i < count; ++i) {
        while (pos < text.size() && text[pos] == ' ') {
            ++pos;
        }
        while (pos < text.size() && text[pos] != ' ') {
            ++pos;
        }
    }
}

}  // namespace

std::optional<ProcessorTimes> ParseProcStat(std::string_view text) {
    ProcessorTimes times;
    bool sawTotal = false;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = text.size();
        }
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.rfind("cpu", 0) != 0) {
            break;  // the processor lines come first
        }
        if (line.size() > 3 && line[3] == ' ') {
            // cpu user nice system idle iowait ...
            std::size_t pos = 3;
            std::uint64_t fields[5] = {};
            for (auto& field : fields) {
                const auto value = NextNumber(line, pos);
                if (!value) {
                    return std::nullopt;
                }
                field = *value;
            }
            times.idleTicks = fields[3] + fields[4];
            sawTotal = true;
        } else {
            ++times.processorCount;
        }
    }
    if (!sawTotal) {
        return std::nullopt;
    }
    return times;
}

std::optional<ProcessStat> ParseProcessStat(std::string_view text) {
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    ProcessStat stat;
    stat.name = std::string(text.substr(open + 1, close - open - 1));
    // After the name: state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt
    // utime stime cutime cstime.
    std::size_t pos = close + 1;
    SkipFields(text, pos, 11);
    std::uint64_t times[4] = {};
    for (auto& t : times) {
        const auto value = NextNumber(text, pos);
        if (!value) {
            return std::nullopt;
        }
        t = *value;
    }
    stat.ownTicks = times[0] + times[1];
    stat.childTicks = times[2] + times[3];
    return stat;
}

std::int64_t TicksTo100ns(std::uint64_t ticks) {
    static const long perSecond = [] {
        const long hz = ::sysconf(_SC_CLK_TCK);
        return hz > 0 ? hz : 100;
    }();
    return static_cast<std::int64_t>(ticks / static_cast<std::uint64_t>(perSecond) * 10'000'000u +
                                     ticks % static_cast<std::uint64_t>(perSecond) * 10'000'000u /
                                         static_cast<std::uint64_t>(perSecond));
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

PublishedFile ReadPublishedFile(const std::string& path, std::size_t maxBytes) {
    PublishedFile file;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        file.error = errno;
        return file;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(maxBytes)) {
        // One byte more than it said: a file that grew meanwhile is no longer one to use.
        std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        text.resize(done);
        if (text.size() <= maxBytes) {
            file.text = std::move(text);
        }
    }
    ::close(fd);
    return file;
}

}  // namespace platform::posix
