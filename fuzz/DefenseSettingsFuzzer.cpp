// Feeds arbitrary bytes to the defense as its configuration file: loading must never fail or
// crash, and what it yields must keep the bounds the rules rely on.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/Text.h"
#include "defense/Settings.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// One plain file in memory-backed /dev/shm, rewritten for each input: the loader reads only a
// regular file opened without following links, so a /proc/self/fd link would never be parsed.
const char* IniPath() {
    static char name[] = "/dev/shm/tesvo_cc_fuzz_ini.XXXXXX";
    static const bool made = [] {
        const int fd = mkstemp(name);
        if (fd < 0) {
            std::abort();
        }
        close(fd);
        std::atexit([] { unlink(name); });
        return true;
    }();
    (void)made;
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = open(IniPath(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const bool written = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (!written) {
        return 0;
    }
    const auto loaded = defense::LoadSettings(IniPath());

    const defense::Settings& s = loaded.settings;
    namespace n = formats::numbers;
    const auto inRange = [](std::uint32_t value, const formats::NumberKey& key) {
        return value >= key.min && value <= key.max;
    };
    Check(inRange(s.serverPower, n::ServerPower) && inRange(s.refuseSeconds, n::RefuseSeconds) &&
          inRange(s.maxIpHits, n::MaxIpHits) && inRange(s.challengeSeconds, n::ChallengeSeconds) &&
          inRange(s.challengePerMinute, n::ChallengePerMinute) &&
          inRange(static_cast<std::uint32_t>(s.ipv6Prefix), n::Ipv6Prefix));
    Check(s.watchAllTypes || !s.fileTypes.empty());
    const std::string scheme = common::LowerAscii(s.redirectUrl.substr(0, 8));
    Check(s.redirectUrl.empty() || scheme.starts_with("http://") || scheme == "https://");
    Check(s.redirectUrl.find_first_of("\r\n") == std::string::npos);
    for (const auto* list : {&s.whiteIps, &s.blackIps}) {
        const auto& ranges = list->Ranges();
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            Check(!(ranges[i].last.bytes < ranges[i].first.bytes));
            Check(i == 0 || ranges[i - 1].last.bytes < ranges[i].first.bytes);
            Check(list->Contains(ranges[i].first) && list->Contains(ranges[i].last));
        }
    }
    for (const auto& note : loaded.notes) {
        Check(note.find_first_of("\r\n") == std::string::npos);
    }
    return 0;
}
