#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/SystemCounters.h"
#include "platform/posix/ProcFiles.h"
#include "platform/posix/WebServerStatus.h"

namespace platform {
namespace {

// A status page on loopback answers in milliseconds; a server that takes longer must not hold the
// window, which waits on this call.
constexpr std::chrono::milliseconds kStatusTimeout{400};

// The names under which the monitor asks for the web server's process.
bool IsWebServerInstanceName(const std::string& name) {
    return name == "w3wp" || name == "inetinfo";
}

std::int64_t Now100ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
}

common::Result<posix::ProcessorTimes> ReadProcessorTimes() {
    const auto text = posix::ReadSmallFile("/proc/stat");
    if (!text) {
        return common::Failure{std::string("无法读取 /proc/stat: ") + std::strerror(errno)};
    }
    auto times = posix::ParseProcStat(*text);
    if (!times) {
        return common::Failure{"/proc/stat 的格式无法识别"};
    }
    return *times;
}

class PosixSystemCounters final : public SystemCounters {
public:
    explicit PosixSystemCounters(std::string programFolder) : programFolder_(std::move(programFolder)) {}

    common::Result<int> ProcessorCount() override {
        auto times = ReadProcessorTimes();
        if (!times) {
            return times.failure();
        }
        return times->processorCount;
    }

    common::Result<std::int64_t> SystemTime() override { return Now100ns(); }

    common::Result<std::int64_t> IdleTime() override {
        auto times = ReadProcessorTimes();
        if (!times) {
            return times.failure();
        }
        return posix::TicksTo100ns(times->idleTicks);
    }

    common::Result<std::vector<ProcessCounters>> QueryProcesses(const std::string& instanceName) override {
        const bool webServer = IsWebServerInstanceName(instanceName);
        const std::string wanted =
            webServer ? posix::ReadWebServerSettings(programFolder_).processName : instanceName;
        // The kernel shows at most 15 bytes of a command name.
        const std::string comm = wanted.substr(0, 15);

        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) {
            return common::Failure{std::string("无法读取进程表: ") + std::strerror(errno)};
        }
        std::vector<ProcessCounters> instances;
        double webServerTime = 0;
        bool webServerSeen = false;
        const double timestamp = static_cast<double>(Now100ns());
        while (const dirent* entry = ::readdir(proc)) {
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
                continue;
            }
            // A process may end between the listing and the read; it is then simply not there.
            const auto text = posix::ReadSmallFile(std::string("/proc/") + entry->d_name + "/stat");
            if (!text) {
                continue;
            }
            const auto stat = posix::ParseProcessStat(*text);
            if (!stat || stat->name != comm) {
                continue;
            }
            if (webServer) {
                // The time of ended children keeps the sum from dropping when the server replaces
                // a worker process.
                webServerTime += static_cast<double>(posix::TicksTo100ns(stat->ownTicks + stat->childTicks));
                webServerSeen = true;
            } else {
                std::string name = instanceName;
                if (!instances.empty()) {
                    name += "#" + std::to_string(instances.size());
                }
                instances.push_back(
                    {std::move(name), static_cast<double>(posix::TicksTo100ns(stat->ownTicks)), timestamp});
            }
        }
        ::closedir(proc);
        if (webServerSeen) {
            instances.push_back({instanceName, webServerTime, timestamp});
        }
        return instances;
    }

    common::Result<std::vector<WebServiceCounters>> QueryWebService(WebCounterClass) override {
        // Both forms of the counters come from the one status page; the fall-back is a second read.
        const auto settings = posix::ReadWebServerSettings(programFolder_);
        auto page = posix::FetchStatusPage(settings.statusAddress, kStatusTimeout);
        if (!page) {
            return page.failure();
        }
        auto status = posix::ParseWebServerStatus(*page);
        if (!status) {
            return status.failure();
        }
        WebServiceCounters total;
        total.name = "_Total";
        // Open connections: those a worker serves and those waiting without one. The status
        // request is itself one of them; the web service's own counter never sees its reader.
        const std::int64_t open =
            std::max(status->connsTotal.value_or(0), status->busyWorkers + status->asyncConnections);
        total.currentConnections = std::max<std::int64_t>(open - 1, 0);
        if (status->restartTime != restartTime_) {
            restartTime_ = status->restartTime;
            peak_ = 0;
        }
        peak_ = std::max(peak_, *total.currentConnections);
        total.maximumConnections = peak_;
        if (status->totalKBytes) {
            total.totalBytesTransferred = *status->totalKBytes * 1024;
        }
        return std::vector<WebServiceCounters>{total};
    }

    std::string MachineName() override { return GetMachineName(); }
    int OsVersion() override { return GetOsVersion(); }

private:
    std::string programFolder_;
    // The server publishes no peak of its own: the most seen open at once since it last restarted.
    std::string restartTime_;
    std::int64_t peak_ = 0;
};

}  // namespace

std::unique_ptr<SystemCounters> CreateSystemCounters(std::string programFolder) {
    return std::make_unique<PosixSystemCounters>(std::move(programFolder));
}

std::string GetMachineName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    std::string text(name);
    if (text.size() > 31) {
        text.resize(31);
    }
    return text;
}

int GetOsVersion() {
    return -1;
}

}  // namespace platform
