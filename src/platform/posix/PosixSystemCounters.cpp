#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "common/Constants.h"
#include "platform/PlatformTexts.h"
#include "platform/SystemCounters.h"
#include "platform/posix/ComponentFigures.h"
#include "platform/posix/ProcFiles.h"
#include "platform/posix/StatusPageFetcher.h"
#include "platform/posix/WebServerStatus.h"

namespace platform {
namespace {

// A status page on loopback answers in milliseconds. The window waits for it this long at most; a
// read that takes longer goes on in the background, up to its own time-out.
constexpr std::chrono::milliseconds kStatusWait{50};
constexpr std::chrono::milliseconds kStatusTimeout{2000};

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
        return common::Failure{std::string(texts::CannotReadProcStat) + std::strerror(errno)};
    }
    auto times = posix::ParseProcStat(*text);
    if (!times) {
        return common::Failure{texts::ProcStatUnknown};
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
            return common::Failure{std::string(texts::CannotReadProcessTable) + std::strerror(errno)};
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

    common::Result<std::vector<WebServiceCounters>> QueryWebService(WebCounterClass form) override {
        // Both forms come from one source: the fall-back is the read just made, not a second one.
        if (form == WebCounterClass::Formatted && last_) {
            return *last_;
        }
        last_ = ReadWebService();
        return *last_;
    }

    bool LastWebServiceFailureWasTransient() const override { return transient_; }

    std::string MachineName() override { return GetMachineName(); }
    int OsVersion() override { return GetOsVersion(); }

private:
    common::Result<std::vector<WebServiceCounters>> ReadWebService() {
        transient_ = false;
        // The defense component's figures, while it runs in the server: no request at all.
        const std::string figuresPath = programFolder_ + "/" + std::string(common::FiguresFileName);
        if (const auto figures = posix::ReadFreshComponentFigures(figuresPath, std::time(nullptr))) {
            WebServiceCounters total;
            total.name = "_Total";
            total.currentConnections = figures->currentConnections;
            total.maximumConnections = figures->maximumConnections;
            total.totalBytesTransferred = figures->bytesSent;
            total.lockedClients = figures->lockedAddresses;
            total.refusedRequests = figures->refusedRequests;
            if (figures->farm) {
                total.farm = FarmStoreState{figures->farm->connected, figures->farm->failOpenSeconds,
                                            figures->farm->batchMicros};
            }
            return std::vector<WebServiceCounters>{total};
        }
        const auto settings = posix::ReadWebServerSettings(programFolder_);
        auto read = statusReader_.Read(settings.statusAddress, kStatusWait);
        if (!read.page) {
            transient_ = read.transient;
            return read.page.failure();
        }
        auto status = posix::ParseWebServerStatus(*read.page);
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
            ownReads_ = {};
        }
        peak_ = std::max(peak_, *total.currentConnections);
        total.maximumConnections = peak_;
        if (status->totalKBytes) {
            total.totalBytesTransferred =
                ownReads_.TrafficOfOthers(*status->totalKBytes, status->totalAccesses);
        }
        return std::vector<WebServiceCounters>{total};
    }

    std::string programFolder_;
    posix::StatusPageFetcher statusReader_{kStatusTimeout};
    std::optional<common::Result<std::vector<WebServiceCounters>>> last_;
    bool transient_ = false;
    // The server publishes no peak of its own: the most seen open at once since it last restarted.
    std::string restartTime_;
    std::int64_t peak_ = 0;
    posix::OwnStatusReads ownReads_;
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
