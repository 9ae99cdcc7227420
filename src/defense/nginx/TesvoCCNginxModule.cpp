// The defense as a dynamic module of nginx: directives of the http block, the settings read and
// the engine made in the master at each start and reload, the counting table in a shared zone that
// a reload keeps, the check in the preaccess phase, the figures file, the list of locked clients and
// the unban requests served from a timer, and the metrics handler.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/Constants.h"
#include "common/Text.h"
#include "defense/ChallengeTexts.h"
#include "defense/CrawlerCache.h"
#include "defense/CrawlerVerifier.h"
#include "defense/Engine.h"
#include "defense/FarmStore.h"
#include "defense/LocalStore.h"
#include "defense/LockRegistry.h"
#include "defense/LogWriter.h"
#include "defense/PassSecretFile.h"
#include "defense/Request.h"
#include "defense/Settings.h"
#include "defense/SharedTable.h"
#include "defense/UnbanFolder.h"
#include "defense/host/Farm.h"
#include "defense/host/FarmTexts.h"
#include "defense/host/FiguresFile.h"
#include "defense/host/MetricsText.h"
#include "defense/host/OperateTexts.h"
#include "defense/host/Operations.h"
#include "defense/host/RequestCounts.h"
#include "defense/host/ServerCounters.h"
#include "defense/host/ServerSide.h"
#include "defense/nginx/NginxTexts.h"
#include "formats/PublishedFigures.h"

extern "C" {
#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>
}

extern "C" {
extern ngx_module_t ngx_http_realip_module;
extern __attribute__((visibility("default"))) ngx_module_t ngx_http_tesvo_cc_module;
}

namespace defense::nginx {
namespace {

constexpr ngx_int_t kMinTableSize = 1000;
constexpr ngx_int_t kMaxTableSize = 10'000'000;
constexpr ngx_int_t kDefaultTableSize = 100'000;
// More headers of a kind than this add nothing to the decision.
constexpr std::size_t kMaxProxyHeaders = 16;
constexpr std::size_t kMaxSiteNames = 16;

std::string_view View(const ngx_str_t& s) {
    return s.len == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s.data), s.len);
}

std::string Text(const ngx_str_t& s) {
    return std::string(View(s));
}

// The error log takes ready ASCII text; nginx's own formatter reads other conversions.
__attribute__((format(printf, 3, 4))) void Note(ngx_uint_t level, ngx_log_t* log, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ngx_log_error(level, log, 0, "%s", text);
}

// A directive's error with nginx's file and line, its text made here as Note's is.
__attribute__((format(printf, 2, 3))) void ConfError(ngx_conf_t* cf, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ngx_conf_log_error(NGX_LOG_EMERG, cf, 0, "%s", text);
}

/// Figures every worker adds to, kept in the shared zone across reloads.
struct ZoneCounters : host::ServerCounters {
    /// nginx keeps no highest count of connections itself.
    std::atomic<std::uint64_t> maximumConnections{0};
};

/// Where the zone's parts lie; the zone's first allocation, found again through the slab pool's
/// data pointer when a reload keeps the zone (it is mapped at the same address in every process).
struct ZoneLayout {
    /// Changed with every change of the layout, so a zone an older build left is made afresh.
    static constexpr std::uint64_t kMagic = 0x7465'7376'6f6e'677cULL;
    std::uint64_t magic = kMagic;
    std::size_t tableBytes = 0;
    void* table = nullptr;
    void* locks = nullptr;
    void* crawlers = nullptr;
    ZoneCounters counters;
    std::array<host::RequestCountSlot, host::kRequestCountSlots> requests;
    /// The farm store's state and near-limit marks, whether or not this load names a farm.
    host::FarmShared farm;
};

std::size_t LockBytes() {
    return LockRegistry::BytesFor(LockRegistry::kDefaultSlots);
}
std::size_t CrawlerBytes() {
    return CrawlerCache::BytesFor(CrawlerCache::kDefaultEntries);
}

/// The directives, all of the http block. Unset strings: the defaults beside the module.
struct MainConfig {
    ngx_str_t configFile;
    ngx_str_t logFolder;
    ngx_str_t figuresFile;
    ngx_int_t tableSize;
    ngx_str_t store;
    ngx_str_t storePassword;  ///< read from its file when the directive is read; never logged
    bool storePasswordSet;
    ngx_shm_zone_t* zone;
    bool zoneKept;
    bool zoneFresh;
    struct Defense* defense;
};

/// Everything one load made; the workers inherit it when they are forked.
struct Defense {
    ZoneCounters ownCounters;               ///< when there is no shared zone
    ZoneCounters* counters = &ownCounters;  ///< the zone's, normally
    /// The zone's slots of request counts and bytes sent (or the process's own one); this process
    /// counts into `slot`, its worker's, and the metrics and the figures add all of them up.
    std::array<host::RequestCountSlot, 1> ownRequests;
    std::span<host::RequestCountSlot> requestSlots{ownRequests};
    host::RequestCountSlot* slot = &ownRequests[0];
    std::unique_ptr<host::DropNotes> dropNotes;
    std::unique_ptr<CounterStore> store;
    /// Over the table, when the server is one of a farm; its threads run in each worker process.
    std::unique_ptr<FarmStore> farm;
    /// The farm's notes as its threads saw them, written by the worker's own tick: nginx's log is
    /// the event loop's to write.
    std::mutex farmNotesMutex;
    std::vector<std::pair<host::NoteLevel, std::string>> farmNotes;
    std::optional<LockRegistry> locks;
    std::unique_ptr<LogWriter> log;
    std::optional<PassSecret> secret;
    std::unique_ptr<CrawlerVerifier> crawlers;
    std::unique_ptr<Engine> engine;
    bool dryRun = false;
    std::string figuresPath;
    /// The figures file as the master opened it (as root, never through a link); the first worker
    /// rewrites it in place once a second, which needs no right to the folder.
    int figuresFd = -1;
    bool figuresFailureNoted = false;
    /// The list of clients locked now, opened by the master as the figures file is; the unban
    /// requests and the list are served by the first worker (the folder's group is the workers').
    std::string listPath;
    int listFd = -1;
    std::unique_ptr<host::Operations> operations;
    /// Bytes this worker sent since it last added them to the shared count: one shared addition a
    /// second rather than one per request, whose cache line the workers would pass to and fro.
    std::uint64_t unaddedBytes = 0;
    ngx_event_t figuresTimer{};
};

Defense* DefenseOf(ngx_http_request_t* r) {
    auto* config = static_cast<MainConfig*>(ngx_http_get_module_main_conf(r, ngx_http_tesvo_cc_module));
    return config != nullptr ? config->defense : nullptr;
}

MainConfig* ConfigOf(ngx_cycle_t* cycle) {
    if (cycle->conf_ctx == nullptr || cycle->conf_ctx[ngx_http_module.index] == nullptr) {
        return nullptr;
    }
    return static_cast<MainConfig*>(ngx_http_cycle_get_module_main_conf(cycle, ngx_http_tesvo_cc_module));
}

// The folder this module file was loaded from: a bare load_module finds its settings beside it.
std::string ModuleFolder(ngx_cycle_t* cycle) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ngx_http_tesvo_cc_module), &info) != 0 &&
        info.dli_fname != nullptr) {
        std::string path = info.dli_fname;
        const auto slash = path.rfind('/');
        if (slash != std::string::npos) {
            return slash == 0 ? "/" : path.substr(0, slash);
        }
    }
    return Text(cycle->prefix);
}

std::string OrDefault(const ngx_str_t& configured, const std::string& folder, std::string_view name) {
    return configured.data != nullptr ? Text(configured) : folder + "/" + std::string(name);
}

/// A server block's names, copied from nginx's configuration; regular expressions name no host.
struct ServerConfig {
    std::string_view* names;
    std::size_t count;
};

// ---- directives

void* CreateServerConfig(ngx_conf_t* cf) {
    return ngx_pcalloc(cf->pool, sizeof(ServerConfig));
}

void* CreateMainConfig(ngx_conf_t* cf) {
    auto* config = static_cast<MainConfig*>(ngx_pcalloc(cf->pool, sizeof(MainConfig)));
    if (config != nullptr) {
        config->tableSize = NGX_CONF_UNSET;
    }
    return config;
}

// A relative path is taken from nginx's prefix, as nginx takes its own.
char* SetPath(ngx_conf_t* cf, ngx_command_t* cmd, void* conf) {
    auto* value = static_cast<ngx_str_t*>(cf->args->elts);
    auto* field = reinterpret_cast<ngx_str_t*>(static_cast<char*>(conf) + cmd->offset);
    if (field->data != nullptr) {
        return const_cast<char*>("is duplicate");
    }
    ngx_str_t path = value[1];
    if (path.len == 0 || std::memchr(path.data, '\0', path.len) != nullptr ||
        ngx_conf_full_name(cf->cycle, &path, 0) != NGX_OK) {
        return const_cast<char*>(texts::kBadPath);
    }
    // Kept as a C string: the engine's files are opened by name.
    auto* copy = static_cast<u_char*>(ngx_pnalloc(cf->pool, path.len + 1));
    if (copy == nullptr) {
        return static_cast<char*>(NGX_CONF_ERROR);
    }
    ngx_memcpy(copy, path.data, path.len);
    copy[path.len] = '\0';
    field->data = copy;
    field->len = path.len;
    return NGX_CONF_OK;
}

char* SetTableSize(ngx_conf_t* cf, ngx_command_t*, void* conf) {
    auto* config = static_cast<MainConfig*>(conf);
    auto* value = static_cast<ngx_str_t*>(cf->args->elts);
    const ngx_int_t size = ngx_atoi(value[1].data, value[1].len);
    if (size == NGX_ERROR || size < kMinTableSize || size > kMaxTableSize) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0, texts::kTableSizeSyntax, static_cast<int>(kMinTableSize),
                           static_cast<int>(kMaxTableSize));
        return static_cast<char*>(NGX_CONF_ERROR);
    }
    config->tableSize = size;
    return NGX_CONF_OK;
}

// "table" is the shared zone of this server; the farm's store is named by its Redis's address.
char* SetStore(ngx_conf_t* cf, ngx_command_t*, void* conf) {
    auto* config = static_cast<MainConfig*>(conf);
    auto* value = static_cast<ngx_str_t*>(cf->args->elts);
    if (config->store.data != nullptr) {
        return const_cast<char*>("is duplicate");
    }
    const std::string store = Text(value[1]);
    if (store != "table") {
        const auto address = ParseFarmAddress(store);
        if (!address.ok()) {
            ConfError(cf, texts::kStoreSyntax, address.failure().description.c_str());
            return static_cast<char*>(NGX_CONF_ERROR);
        }
    }
    config->store = value[1];
    return NGX_CONF_OK;
}

bool IsFarm(const MainConfig& config) {
    return config.store.data != nullptr && View(config.store) != "table";
}

// Read while the master still runs as root, so the file may be root's alone; `nginx -t` reads it
// too, so a file others may read never gets as far as a reload.
char* SetStorePasswordFile(ngx_conf_t* cf, ngx_command_t*, void* conf) {
    auto* config = static_cast<MainConfig*>(conf);
    auto* value = static_cast<ngx_str_t*>(cf->args->elts);
    if (config->storePasswordSet) {
        return const_cast<char*>("is duplicate");
    }
    ngx_str_t path = value[1];
    if (path.len == 0 || std::memchr(path.data, '\0', path.len) != nullptr ||
        ngx_conf_full_name(cf->cycle, &path, 0) != NGX_OK) {
        return const_cast<char*>(texts::kBadPath);
    }
    const auto password = ReadFarmPassword(Text(path));
    if (!password.ok()) {
        ConfError(cf, host::texts::kFarmPasswordRefused, password.failure().description.c_str());
        return static_cast<char*>(NGX_CONF_ERROR);
    }
    auto* copy = static_cast<u_char*>(ngx_pnalloc(cf->pool, password->size() + 1));
    if (copy == nullptr) {
        return static_cast<char*>(NGX_CONF_ERROR);
    }
    ngx_memcpy(copy, password->data(), password->size());
    copy[password->size()] = '\0';
    config->storePassword.data = copy;
    config->storePassword.len = password->size();
    config->storePasswordSet = true;
    return NGX_CONF_OK;
}

ngx_int_t MetricsHandler(ngx_http_request_t* r);

// `tesvo_cc_metrics;` makes its location answer with the metrics, as nginx's own handlers do; who
// may read them is the location's business (allow, deny).
char* SetMetrics(ngx_conf_t* cf, ngx_command_t*, void*) {
    auto* core =
        static_cast<ngx_http_core_loc_conf_t*>(ngx_http_conf_get_module_loc_conf(cf, ngx_http_core_module));
    core->handler = MetricsHandler;
    return NGX_CONF_OK;
}

ngx_command_t kDirectives[] = {
    {ngx_string("tesvo_cc_config_file"), NGX_HTTP_MAIN_CONF | NGX_CONF_TAKE1, SetPath,
     NGX_HTTP_MAIN_CONF_OFFSET, offsetof(MainConfig, configFile), nullptr},
    {ngx_string("tesvo_cc_log_folder"), NGX_HTTP_MAIN_CONF | NGX_CONF_TAKE1, SetPath,
     NGX_HTTP_MAIN_CONF_OFFSET, offsetof(MainConfig, logFolder), nullptr},
    {ngx_string("tesvo_cc_figures_file"), NGX_HTTP_MAIN_CONF | NGX_CONF_TAKE1, SetPath,
     NGX_HTTP_MAIN_CONF_OFFSET, offsetof(MainConfig, figuresFile), nullptr},
    {ngx_string("tesvo_cc_table_size"), NGX_HTTP_MAIN_CONF | NGX_CONF_TAKE1, SetTableSize,
     NGX_HTTP_MAIN_CONF_OFFSET, 0, nullptr},
    {ngx_string("tesvo_cc_store"), NGX_HTTP_MAIN_CONF | NGX_CONF_TAKE1, SetStore, NGX_HTTP_MAIN_CONF_OFFSET,
     0, nullptr},
    {ngx_string("tesvo_cc_store_password_file"), NGX_HTTP_MAIN_CONF | NGX_CONF_TAKE1, SetStorePasswordFile,
     NGX_HTTP_MAIN_CONF_OFFSET, 0, nullptr},
    {ngx_string("tesvo_cc_metrics"), NGX_HTTP_LOC_CONF | NGX_CONF_NOARGS, SetMetrics,
     NGX_HTTP_LOC_CONF_OFFSET, 0, nullptr},
    ngx_null_command,
};

// ---- the shared zone

// The zone's parts are laid out once; a reload that keeps the zone (same name and size) finds
// them again, with their counts, locks and crawler verdicts.
ngx_int_t InitZone(ngx_shm_zone_t* zone, void* previous) {
    auto* config = static_cast<MainConfig*>(zone->data);
    auto* pool = reinterpret_cast<ngx_slab_pool_t*>(zone->shm.addr);
    if (previous != nullptr || zone->shm.exists) {
        auto* layout = static_cast<ZoneLayout*>(pool->data);
        if (layout != nullptr && layout->magic == ZoneLayout::kMagic) {
            config->zoneKept = true;
            return NGX_OK;
        }
    }
    ngx_shmtx_lock(&pool->mutex);
    auto* layout = static_cast<ZoneLayout*>(ngx_slab_calloc_locked(pool, sizeof(ZoneLayout)));
    const std::size_t tableBytes = SharedTable::BytesFor(static_cast<std::size_t>(
        config->tableSize == NGX_CONF_UNSET ? kDefaultTableSize : config->tableSize));
    void* table = ngx_slab_calloc_locked(pool, tableBytes);
    void* locks = ngx_slab_calloc_locked(pool, LockBytes());
    void* crawlers = ngx_slab_calloc_locked(pool, CrawlerBytes());
    ngx_shmtx_unlock(&pool->mutex);
    if (layout == nullptr || table == nullptr || locks == nullptr || crawlers == nullptr) {
        return NGX_ERROR;
    }
    new (layout) ZoneLayout{};
    layout->tableBytes = tableBytes;
    layout->table = table;
    layout->locks = locks;
    layout->crawlers = crawlers;
    pool->data = layout;
    config->zoneFresh = true;
    return NGX_OK;
}

ZoneLayout* LayoutOf(const MainConfig& config) {
    if (config.zone == nullptr || config.zone->shm.addr == nullptr) {
        return nullptr;
    }
    auto* layout = static_cast<ZoneLayout*>(reinterpret_cast<ngx_slab_pool_t*>(config.zone->shm.addr)->data);
    return layout != nullptr && layout->magic == ZoneLayout::kMagic ? layout : nullptr;
}

// ---- the load, in the master

// The workers write the log, so a folder made here belongs to nginx's user.
void EnsureLogFolder(const std::string& folder, ngx_cycle_t* cycle) {
    if (::mkdir(folder.c_str(), 0755) != 0) {
        if (errno != EEXIST) {
            Note(NGX_LOG_WARN, cycle->log, texts::kLogFolderFailed, folder.c_str(), std::strerror(errno));
        }
        return;
    }
    auto* core = reinterpret_cast<ngx_core_conf_t*>(ngx_get_conf(cycle->conf_ctx, ngx_core_module));
    if (::geteuid() == 0 && core != nullptr && core->user != static_cast<ngx_uid_t>(NGX_CONF_UNSET_UINT)) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            (void)!::fchown(fd, core->user, core->group);
            ::close(fd);
        }
    }
}

formats::Figures TakeFigures(const Defense& defense, const StoreFigures& store) {
    formats::Figures figures;
    figures.serverPid = static_cast<std::int64_t>(ngx_process == NGX_PROCESS_WORKER ? ngx_parent : ngx_pid);
    figures.updatedAt = static_cast<std::int64_t>(std::time(nullptr));
    // Every worker's client connections, counted by nginx itself in shared memory.
    const std::uint64_t current =
        ngx_stat_active != nullptr ? static_cast<std::uint64_t>(*ngx_stat_active) : 0;
    std::uint64_t highest = defense.counters->maximumConnections.load(std::memory_order_relaxed);
    while (current > highest && !defense.counters->maximumConnections.compare_exchange_weak(
                                    highest, current, std::memory_order_relaxed)) {
    }
    const auto figure = [](std::uint64_t count) { return static_cast<std::int64_t>(count); };
    figures.currentConnections = figure(current);
    figures.maximumConnections = figure(std::max(highest, current));
    figures.bytesSent = figure(host::BytesSent(defense.requestSlots));
    figures.lockedAddresses = figure(store.lockedAddresses);
    figures.refusedRequests = figure(store.refusedRequests);
    figures.droppedRecords = figure(defense.counters->droppedRecords.load(std::memory_order_relaxed));
    if (defense.farm) {
        figures.farm = host::FarmFiguresOf(defense.farm->Counters(), MonotonicMillis());
    }
    return figures;
}

// The master makes the file anew (a link or anything else at its name is replaced, never followed)
// and keeps it open for the workers, which run as a user that may not write the folder.
int OpenFiguresFile(Defense& defense, ngx_cycle_t* cycle) {
    std::string failure;
    const int fd = host::OpenPublishedFile(
        defense.figuresPath,
        formats::FormatFigures(TakeFigures(defense, defense.store->Figures(MonotonicMillis()))), failure);
    if (fd < 0) {
        Note(NGX_LOG_WARN, cycle->log, texts::kFiguresFailed, defense.figuresPath.c_str(), failure.c_str());
    }
    return fd;
}

void PublishFigures(Defense& defense, const StoreFigures& store) {
    const common::Status written = host::RewritePublishedFile(
        defense.figuresFd, defense.figuresPath, formats::FormatFigures(TakeFigures(defense, store)));
    if (!written.ok() && !defense.figuresFailureNoted) {
        Note(NGX_LOG_WARN, ngx_cycle->log, texts::kFiguresFailed, defense.figuresPath.c_str(),
             written.failure().description.c_str());
    }
    defense.figuresFailureNoted = !written.ok();
}

// The unban requests were taken before `locked` was counted, so the list no longer names who was
// let in.
void PublishLockedList(Defense& defense, std::uint64_t locked) {
    const std::string text = defense.operations->LockedList(static_cast<std::int64_t>(ngx_parent), locked);
    defense.operations->ListPublished(
        defense.listFd >= 0
            ? host::RewritePublishedFile(defense.listFd, defense.listPath, text)
            : common::Status(common::Failure{"the master could not make " + defense.listPath}));
}

void AddBytes(Defense& defense) {
    if (defense.unaddedBytes > 0) {
        defense.slot->bytesSent.fetch_add(defense.unaddedBytes, std::memory_order_relaxed);
        defense.unaddedBytes = 0;
    }
}

// Each worker adds its bytes once a second; the first one then publishes the figures.
// The notes the farm's threads left since the last tick, into the error log.
void WriteFarmNotes(Defense& defense) {
    std::vector<std::pair<host::NoteLevel, std::string>> notes;
    {
        const std::lock_guard lock(defense.farmNotesMutex);
        notes.swap(defense.farmNotes);
    }
    for (const auto& [level, text] : notes) {
        Note(level == host::NoteLevel::Warning ? NGX_LOG_WARN : NGX_LOG_NOTICE, ngx_cycle->log, "%s",
             text.c_str());
    }
}

void FiguresTick(ngx_event_t* event) {
    auto* defense = static_cast<Defense*>(event->data);
    AddBytes(*defense);
    WriteFarmNotes(*defense);
    if (ngx_exiting || ngx_quit || ngx_terminate) {
        return;
    }
    if (ngx_worker == 0) {
        try {
            if (defense->operations) {
                defense->operations->TakeUnbanRequests();
            }
            // One scan of the table a second serves the figures and the list.
            const StoreFigures store = defense->store->Figures(MonotonicMillis());
            if (defense->figuresFd >= 0) {
                PublishFigures(*defense, store);
            }
            if (defense->operations) {
                PublishLockedList(*defense, store.lockedAddresses);
            }
        } catch (const std::exception&) {
            // The next tick tries again.
        }
    }
    ngx_add_timer(event, 1000);
}

void ReportCrawler(const CrawlerReport& report) {
    if (report.kind == CrawlerReport::Kind::Stuck) {
        Note(NGX_LOG_WARN, ngx_cycle->log, texts::kCrawlerLookupsStuck, CrawlerVerifier::kMaxRunning,
             static_cast<int>(CrawlerVerifier::kLookupTimeout));
    } else if (!report.timedOut && report.check == CrawlerCheck::Verified) {
        std::string name = report.name;
        std::replace_if(name.begin(), name.end(), common::IsAsciiControl, '?');
        Note(NGX_LOG_INFO, ngx_cycle->log, texts::kCrawlerVerified, report.address.c_str(), name.c_str());
    }
}

// Who may own the unban folder and its requests: the master's user and the workers' account.
UnbanOwners OwnersOf(ngx_cycle_t* cycle) {
    auto* core = reinterpret_cast<ngx_core_conf_t*>(ngx_get_conf(cycle->conf_ctx, ngx_core_module));
    UnbanOwners owners{::geteuid(), ::geteuid(), ::getegid()};
    // nginx switches its workers to `user` only when it runs as root.
    if (owners.self == 0 && core != nullptr && core->user != static_cast<ngx_uid_t>(NGX_CONF_UNSET_UINT)) {
        owners.worker = core->user;
        owners.workerGroup = core->group;
    }
    return owners;
}

// The workers take the requests, so the files the console leaves must be theirs to read: in a
// folder of root and the workers' group with the set-group-ID bit, each new file has that group.
void GiveRequestsToWorkers(const std::string& folder, const UnbanOwners& owners) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (::geteuid() == 0 && ::fstat(fd, &info) == 0 && info.st_uid == 0 &&
        info.st_gid == owners.workerGroup && (info.st_mode & S_ISGID) == 0) {
        (void)!::fchmod(fd, (info.st_mode & 07777) | S_ISGID);
    }
    ::close(fd);
}

// In the master: the unban folder and the list file beside the figures, made as root, and what
// the first worker serves them with.
void PrepareOperations(Defense& defense, ngx_cycle_t* cycle) {
    const UnbanOwners owners = OwnersOf(cycle);
    const std::string folder = host::FolderOf(defense.figuresPath);
    const std::string unbanFolder = folder + "/" + std::string(common::UnbanFolderName);
    if (const std::string problem = PrepareUnbanFolder(unbanFolder, owners); !problem.empty()) {
        Note(NGX_LOG_WARN, cycle->log, host::texts::kUnbanFolderUnsafe, unbanFolder.c_str(), problem.c_str());
    }
    GiveRequestsToWorkers(unbanFolder, owners);
    defense.operations = std::make_unique<host::Operations>(
        unbanFolder, *defense.engine, defense.locks ? &*defense.locks : nullptr, defense.log.get(), owners,
        [](host::NoteLevel level, const std::string& text) {
            Note(level == host::NoteLevel::Warning ? NGX_LOG_WARN : NGX_LOG_NOTICE, ngx_cycle->log, "%s",
                 text.c_str());
        });
    defense.listPath = folder + "/" + std::string(common::LockedListFileName);
    std::string failure;
    defense.listFd = host::OpenPublishedFile(
        defense.listPath, defense.operations->LockedList(static_cast<std::int64_t>(ngx_pid), 0), failure);
    if (defense.listFd < 0) {
        Note(NGX_LOG_WARN, cycle->log, host::texts::kLockedListFailed, failure.c_str());
    }
}

void DeleteDefense(void* data) {
    auto* defense = static_cast<Defense*>(data);
    for (const int fd : {defense->figuresFd, defense->listFd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    delete defense;
}

// The farm store over the zone's table, made in the master, which notes its start at once; in a
// worker the notes (Redis gone, back) come from the farm's threads and wait for the worker's tick.
std::unique_ptr<FarmStore> OpenFarm(ngx_cycle_t* cycle, const MainConfig& config, CounterStore& table,
                                    host::FarmShared& shared, Defense& defense) {
    return host::OpenFarm(*ParseFarmAddress(Text(config.store)),  // checked when the directive was read
                          Text(config.storePassword), table, shared,
                          [log = cycle->log, &defense](host::NoteLevel level, const std::string& text) {
                              if (ngx_process != NGX_PROCESS_WORKER) {
                                  Note(level == host::NoteLevel::Warning ? NGX_LOG_WARN : NGX_LOG_NOTICE, log,
                                       "%s", text.c_str());
                                  return;
                              }
                              const std::lock_guard lock(defense.farmNotesMutex);
                              defense.farmNotes.emplace_back(level, text);
                          });
}

void LoadDefense(ngx_cycle_t* cycle, MainConfig& config) {
    const std::string folder = ModuleFolder(cycle);
    const std::string iniPath = OrDefault(config.configFile, folder, common::ConfigFileName);
    const std::string logFolder = OrDefault(config.logFolder, folder, common::LogFolderName);
    const std::size_t addresses =
        static_cast<std::size_t>(config.tableSize != NGX_CONF_UNSET ? config.tableSize : kDefaultTableSize);

    auto defense = std::make_unique<Defense>();
    defense->figuresPath = OrDefault(config.figuresFile, folder, common::FiguresFileName);
    ZoneLayout* layout = LayoutOf(config);
    const char* tableState = texts::kTableLocal;
    if (layout != nullptr) {
        defense->counters = &layout->counters;
        defense->requestSlots = layout->requests;
        defense->slot = &layout->requests[0];
        auto table = config.zoneKept ? SharedTable::Attach(layout->table, layout->tableBytes)
                                     : SharedTable::Create(layout->table, layout->tableBytes);
        if (table.ok()) {
            defense->store = std::make_unique<SharedTable>(table.value());
            tableState = config.zoneKept ? texts::kTableKept : texts::kTableNew;
            auto locks = config.zoneKept ? LockRegistry::Attach(layout->locks, LockBytes())
                                         : LockRegistry::Create(layout->locks, LockBytes());
            if (locks.ok()) {
                defense->locks.emplace(locks.value());
            }
        } else {
            Note(NGX_LOG_ERR, cycle->log, texts::kNoTable, table.failure().description.c_str());
        }
    }
    if (!defense->store) {
        defense->store = std::make_unique<LocalStore>(addresses);
    } else if (IsFarm(config) && layout != nullptr) {
        defense->farm = OpenFarm(cycle, config, *defense->store, layout->farm, *defense);
    }
    if (IsFarm(config) && !defense->farm) {
        Note(NGX_LOG_ERR, cycle->log, "%s", host::texts::kFarmNoTable);
    }
    // The first record of each kind the log could not take is noted once for the whole server.
    defense->dropNotes = std::make_unique<host::DropNotes>(
        *defense->counters, [](bool logFull, const std::string& path, const std::string& reason) {
            if (logFull) {
                Note(NGX_LOG_WARN, ngx_cycle->log, texts::kLogFull, path.c_str(),
                     static_cast<unsigned long long>(LogWriter::kMaxBytes));
            } else {
                Note(NGX_LOG_WARN, ngx_cycle->log, texts::kLogDropped, path.c_str(), reason.c_str());
            }
        });

    LoadedSettings loaded = LoadSettings(iniPath);
    for (const std::string& note : loaded.notes) {
        Note(NGX_LOG_WARN, cycle->log, texts::kSettingsNote, note.c_str(), iniPath.c_str());
    }
    const bool enabled = loaded.settings.enabled;
    // The passes' secret lies beside the settings file, read here as root before any worker exists.
    if (enabled && loaded.settings.challenge) {
        const std::string secretPath = host::FolderOf(iniPath) + "/" + std::string(kPassSecretFileName);
        LoadedSecret read = LoadPassSecret(secretPath);
        if (read.made) {
            Note(NGX_LOG_NOTICE, cycle->log, defense::texts::kSecretMade, secretPath.c_str());
        } else if (!read.secret) {
            Note(NGX_LOG_ERR, cycle->log, defense::texts::kSecretRefused, secretPath.c_str(),
                 read.failure.c_str());
        }
        defense->secret = read.secret;
    }
    defense->dryRun = enabled && loaded.settings.logOnly;
    if (defense->dryRun) {
        Note(NGX_LOG_NOTICE, cycle->log, "%s", texts::kDryRun);
    }
    const bool anyDomains = std::any_of(loaded.settings.spiders.begin(), loaded.settings.spiders.end(),
                                        [](const SpiderSignature& s) { return !s.domains.names.empty(); });
    if (enabled && anyDomains && layout != nullptr) {
        auto cache = config.zoneKept ? CrawlerCache::Attach(layout->crawlers, CrawlerBytes())
                                     : CrawlerCache::Create(layout->crawlers, CrawlerBytes());
        if (!cache.ok()) {
            cache = CrawlerCache::Create(layout->crawlers, CrawlerBytes());
        }
        if (cache.ok()) {
            defense->crawlers = std::make_unique<CrawlerVerifier>(cache.value(), ReportCrawler);
        }
    }
    EnsureLogFolder(logFolder, cycle);
    defense->log = std::make_unique<LogWriter>(logFolder, LogWriter::kMaxBytes, defense->dropNotes.get());
    CounterStore& counting = defense->farm ? static_cast<CounterStore&>(*defense->farm) : *defense->store;
    defense->engine =
        std::make_unique<Engine>(std::move(loaded.settings), counting, defense->log.get(),
                                 defense->crawlers.get(), defense->secret ? &*defense->secret : nullptr);
    // The highest figure counts from this start or reload, as the status page's would.
    defense->counters->maximumConnections.store(0, std::memory_order_relaxed);
    defense->figuresFd = OpenFiguresFile(*defense, cycle);
    PrepareOperations(*defense, cycle);
    Note(NGX_LOG_NOTICE, cycle->log, texts::kLoaded, enabled ? "on" : "off", iniPath.c_str(),
         logFolder.c_str(), defense->figuresPath.c_str(), addresses, tableState);

    ngx_pool_cleanup_t* cleanup = ngx_pool_cleanup_add(cycle->pool, 0);
    if (cleanup == nullptr) {
        return;
    }
    config.defense = defense.release();
    cleanup->handler = DeleteDefense;
    cleanup->data = config.defense;
}

ngx_int_t InitModule(ngx_cycle_t* cycle) {
    MainConfig* config = ConfigOf(cycle);
    // A configuration test reads nothing and makes nothing.
    if (config == nullptr || ngx_test_config) {
        return NGX_OK;
    }
    try {
        LoadDefense(cycle, *config);
    } catch (const std::exception& e) {
        Note(NGX_LOG_ERR, cycle->log, texts::kLoadFailed, e.what());
    }
    // An unusable settings file or table never keeps the server from serving.
    return NGX_OK;
}

// Each worker starts its crawler lookups (threads do not survive the fork) and its tick.
ngx_int_t InitProcess(ngx_cycle_t* cycle) {
    MainConfig* config = ConfigOf(cycle);
    if (config == nullptr || config->defense == nullptr || ngx_process != NGX_PROCESS_WORKER) {
        return NGX_OK;
    }
    Defense& defense = *config->defense;
    defense.slot = &defense.requestSlots[static_cast<std::size_t>(ngx_worker) % defense.requestSlots.size()];
    if (defense.crawlers) {
        defense.crawlers->Start();
    }
    // Each worker sends its own admitted requests and hears the farm's locks itself.
    // Its threads take no signal: nginx's handlers set the flags the event loop's thread reads.
    if (defense.farm) {
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        defense.farm->Start();
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    defense.figuresTimer.handler = FiguresTick;
    defense.figuresTimer.data = &defense;
    defense.figuresTimer.log = cycle->log;
    // A worker leaving after a reload does not wait for it.
    defense.figuresTimer.cancelable = 1;
    ngx_add_timer(&defense.figuresTimer, 1000);
    return NGX_OK;
}

void ExitProcess(ngx_cycle_t* cycle) {
    MainConfig* config = ConfigOf(cycle);
    if (config != nullptr && config->defense != nullptr) {
        AddBytes(*config->defense);
        if (config->defense->crawlers) {
            config->defense->crawlers->Stop();
        }
        if (config->defense->farm) {
            config->defense->farm->Stop();
            WriteFarmNotes(*config->defense);
        }
    }
}

// ---- requests

struct Pending {
    const Engine* engine;
    ClientAddress client;
    StorePlace place;
};

void FinishRequest(void* data) {
    const auto* pending = static_cast<const Pending*>(data);
    pending->engine->Finish(pending->client, pending->place);
}

bool BinaryAddress(const sockaddr* address, ClientAddress& out) {
    if (address == nullptr) {
        return false;
    }
    if (address->sa_family == AF_INET) {
        std::array<std::uint8_t, 4> v4;
        std::memcpy(v4.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, v4.size());
        out = MappedV4(v4);
        return true;
    }
    if (address->sa_family == AF_INET6) {
        std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
        return true;
    }
    return false;
}

bool AddHeader(ngx_http_request_t* r, std::string_view name, std::string_view value) {
    auto* header = static_cast<ngx_table_elt_t*>(ngx_list_push(&r->headers_out.headers));
    if (header == nullptr) {
        return false;
    }
    std::memset(header, 0, sizeof *header);
    header->hash = 1;
    header->key.data = reinterpret_cast<u_char*>(const_cast<char*>(name.data()));
    header->key.len = name.size();
    auto* copy = static_cast<u_char*>(ngx_pnalloc(r->pool, value.size()));
    if (copy == nullptr) {
        return false;
    }
    ngx_memcpy(copy, value.data(), value.size());
    header->value.data = copy;
    header->value.len = value.size();
    return true;
}

// A refusal keeps the client's keep-alive connection, as nginx's own limits answer theirs: an
// attacker made to connect again cost nginx three times the processor time per answer and the
// other clients a slower p99 (bench/nginx.sh builds a copy with TESVO_NGINX_REFUSAL_CLOSES=1 to
// compare). Apache's module closes: Apache ends any connection whose request is answered where
// its check runs.
#ifndef TESVO_NGINX_REFUSAL_CLOSES
#define TESVO_NGINX_REFUSAL_CLOSES 0
#endif
constexpr bool kRefusalCloses = TESVO_NGINX_REFUSAL_CLOSES != 0;

// Sends an answer of our own with `body`; `close` ends the connection after it. A request body is
// read and dropped before the connection takes the next request (nginx's discard, bounded by its
// lingering_time), so a body is never taken for a request; one that cannot be read closes.
ngx_int_t SendAnswer(ngx_http_request_t* r, ngx_uint_t status, std::string_view body, bool close) {
    if (close) {
        r->keepalive = 0;
    }
    if (ngx_http_discard_request_body(r) != NGX_OK) {
        r->keepalive = 0;
    }
    r->headers_out.status = status;
    r->headers_out.content_length_n = static_cast<off_t>(body.size());
    ngx_str_set(&r->headers_out.content_type, "text/html; charset=utf-8");
    r->headers_out.content_type_len = r->headers_out.content_type.len;
    if (!AddHeader(r, "Cache-Control", "no-store")) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    if (r->method == NGX_HTTP_HEAD) {
        r->header_only = 1;
    }
    const ngx_int_t sent = ngx_http_send_header(r);
    if (sent == NGX_ERROR || sent > NGX_OK || r->header_only) {
        return sent;
    }
    auto* buffer = static_cast<ngx_buf_t*>(ngx_calloc_buf(r->pool));
    if (buffer == nullptr) {
        return NGX_ERROR;
    }
    buffer->pos = reinterpret_cast<u_char*>(const_cast<char*>(body.data()));
    buffer->last = buffer->pos + body.size();
    // An empty body is the last buffer alone, with no memory to send.
    buffer->memory = body.empty() ? 0 : 1;
    buffer->last_buf = 1;
    buffer->last_in_chain = 1;
    ngx_chain_t out{buffer, nullptr};
    return ngx_http_output_filter(r, &out);
}

ngx_int_t Refuse(ngx_http_request_t* r, const Verdict& verdict) {
    if (verdict.status == NGX_HTTP_TOO_MANY_REQUESTS) {
        char seconds[16];
        const int length =
            std::snprintf(seconds, sizeof seconds, "%u", static_cast<unsigned>(verdict.retryAfterSeconds));
        if (!AddHeader(r, "Retry-After", std::string_view(seconds, static_cast<std::size_t>(length)))) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }
    }
    return SendAnswer(r, static_cast<ngx_uint_t>(verdict.status), Engine::BlockPage(verdict), kRefusalCloses);
}

// Back to the address asked for with a new pass; the connection stays for the request with it.
ngx_int_t Challenge(ngx_http_request_t* r, const Engine& engine, const Verdict& verdict) {
    const bool secure =
#if (NGX_HTTP_SSL)
        r->connection->ssl != nullptr;
#else
        false;
#endif
    const PassText pass = engine.PassOf(verdict);
    char cookie[256];
    const int length =
        std::snprintf(cookie, sizeof cookie, "%.*s=%.*s; Max-Age=%u; Path=/; HttpOnly; SameSite=Lax%s",
                      static_cast<int>(kPassCookie.size()), kPassCookie.data(), static_cast<int>(pass.size()),
                      pass.data(), static_cast<unsigned>(engine.PassSeconds()), secure ? "; Secure" : "");
    const std::string_view back = View(r->unparsed_uri);
    if (!AddHeader(r, "Set-Cookie", std::string_view(cookie, static_cast<std::size_t>(length))) ||
        !AddHeader(r, "Location", host::SafeHeaderValue(back) ? back : std::string_view("/"))) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    return SendAnswer(r, NGX_HTTP_MOVED_TEMPORARILY, defense::texts::kChallengePage, false);
}

ngx_int_t Redirect(ngx_http_request_t* r, const Verdict& verdict) {
    if (!host::SafeHeaderValue(verdict.location)) {
        // A target that would break the header is refused like a redirect-less refusal.
        Verdict refused = verdict;
        refused.status = verdict.retryAfterSeconds > 0 ? NGX_HTTP_TOO_MANY_REQUESTS : NGX_HTTP_FORBIDDEN;
        return Refuse(r, refused);
    }
    if (!AddHeader(r, "Location", verdict.location)) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    return SendAnswer(r, NGX_HTTP_MOVED_TEMPORARILY, {}, kRefusalCloses);
}

using ProxyNames = std::array<std::string_view, kMaxProxyHeaders>;
using SiteNames = std::array<std::string_view, kMaxSiteNames>;

// The names of the server block nginx chose for the request (server_name), never the Host header
// as sent: a client picks among the sites configured, never names a new one. nginx keeps a server
// block's names only while it reads its configuration; they are copied then (CopySiteNames).
std::size_t CollectSiteNames(ngx_http_request_t* r, SiteNames& out) {
    const auto* own =
        static_cast<const ServerConfig*>(ngx_http_get_module_srv_conf(r, ngx_http_tesvo_cc_module));
    const std::size_t count = own != nullptr ? std::min(own->count, out.size()) : 0;
    std::copy_n(own != nullptr ? own->names : nullptr, count, out.begin());
    return count;
}

ngx_int_t Check(ngx_http_request_t* r, Defense& defense) {
    const Engine& engine = *defense.engine;
    Request request;
    request.clientAddress = View(r->connection->addr_text);
    ClientAddress binary;
    if (BinaryAddress(r->connection->sockaddr, binary)) {
        request.address = &binary;
    }
    // The realip module keeps a note only when it replaced the peer's address with a header's,
    // which it does for a peer of its set_real_ip_from list alone.
    request.viaTrustedProxy = ngx_http_get_module_ctx(r, ngx_http_realip_module) != nullptr;
    request.host = View(r->headers_in.server);
    // Made only when a rule reads them: most requests need neither list.
    std::optional<SiteNames> siteNames;
    if (engine.ChecksSiteNames()) {
        siteNames.emplace();
        request.siteNames =
            std::span<const std::string_view>(siteNames->data(), CollectSiteNames(r, *siteNames));
    }
    // nginx's own decoded and normalised path ("/a%2ehtml", "//x/../a.html": "/a.html").
    request.path = View(r->uri);
    if (r->headers_in.user_agent != nullptr) {
        request.userAgent = View(r->headers_in.user_agent->value);
    }
    if (engine.ChecksReferers() && r->headers_in.referer != nullptr) {
        request.referer = View(r->headers_in.referer->value);
    }
    request.unixSeconds = static_cast<std::int64_t>(r->start_sec);
    std::optional<ProxyNames> proxyNames;
    std::size_t proxies = 0;
    const bool wantsProxies = engine.RefusesProxyHeaders();
    if (wantsProxies || engine.Challenges()) {
        proxyNames.emplace();
        const ngx_list_part_t* part = &r->headers_in.headers.part;
        for (; part != nullptr; part = part->next) {
            const auto* headers = static_cast<const ngx_table_elt_t*>(part->elts);
            for (ngx_uint_t i = 0; i < part->nelts; ++i) {
                const std::string_view name = View(headers[i].key);
                if (engine.Challenges() && request.pass.empty() && name.size() == 6 &&
                    ngx_strncasecmp(headers[i].key.data,
                                    reinterpret_cast<u_char*>(const_cast<char*>("Cookie")), 6) == 0) {
                    request.pass = CookieValue(View(headers[i].value), kPassCookie);
                }
                if (wantsProxies && proxies < proxyNames->size() && IsProxyHeader(name)) {
                    (*proxyNames)[proxies++] = name;
                }
            }
        }
        request.proxyHeaders = std::span<const std::string_view>(proxyNames->data(), proxies);
    }

    // nginx's own clock of this turn of the event loop: the same monotonic milliseconds, without a
    // system call per request.
    const Millis now = static_cast<Millis>(ngx_current_msec);
    const Verdict verdict = engine.Decide(request, now);
    defense.slot->counts.Count(verdict);
    if (defense.locks) {
        host::RecordLock(*defense.locks, verdict, request.host, request.path, now);
    }
    if (verdict.mustFinish) {
        // Counted in progress until nginx frees the request, however it ends.
        ngx_pool_cleanup_t* cleanup = ngx_pool_cleanup_add(r->pool, sizeof(Pending));
        if (cleanup == nullptr) {
            engine.Finish(verdict);
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }
        new (cleanup->data) Pending{&engine, verdict.client, verdict.place};
        cleanup->handler = FinishRequest;
    }
    switch (verdict.action) {
        case Action::Pass:
            return NGX_DECLINED;
        case Action::Refuse:
            return Refuse(r, verdict);
        case Action::Redirect:
            return Redirect(r, verdict);
        case Action::Challenge:
            return Challenge(r, engine, verdict);
    }
    return NGX_DECLINED;
}

ngx_int_t MetricsHandler(ngx_http_request_t* r) {
    if ((r->method & (NGX_HTTP_GET | NGX_HTTP_HEAD)) == 0) {
        return NGX_HTTP_NOT_ALLOWED;
    }
    Defense* defense = DefenseOf(r);
    if (defense == nullptr || !defense->engine) {
        return NGX_HTTP_SERVICE_UNAVAILABLE;
    }
    if (ngx_http_discard_request_body(r) != NGX_OK) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    std::string text;
    try {
        const Millis now = MonotonicMillis();
        const std::optional<FarmFigures> farm =
            defense->farm ? std::optional(ReadFarmFigures(defense->farm->Counters(), now)) : std::nullopt;
        host::RequestCounts requests;
        host::AddUp(defense->requestSlots, requests);
        text = host::FormatMetrics(defense->store->Figures(now), &requests,
                                   defense->counters->droppedRecords.load(std::memory_order_relaxed),
                                   defense->dryRun, farm ? &*farm : nullptr);
    } catch (const std::exception& e) {
        Note(NGX_LOG_ERR, r->connection->log, texts::kRequestFailed, e.what());
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    r->headers_out.status = NGX_HTTP_OK;
    r->headers_out.content_length_n = static_cast<off_t>(text.size());
    r->headers_out.content_type.data =
        reinterpret_cast<u_char*>(const_cast<char*>(host::kMetricsContentType));
    r->headers_out.content_type.len = std::strlen(host::kMetricsContentType);
    r->headers_out.content_type_len = r->headers_out.content_type.len;
    if (!AddHeader(r, "Cache-Control", "no-store")) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    const ngx_int_t sent = ngx_http_send_header(r);
    if (sent == NGX_ERROR || sent > NGX_OK || r->header_only) {
        return sent;
    }
    // The text outlives this call only in the request's pool.
    auto* buffer = static_cast<ngx_buf_t*>(ngx_create_temp_buf(r->pool, text.size()));
    if (buffer == nullptr) {
        return NGX_ERROR;
    }
    buffer->last = ngx_cpymem(buffer->pos, text.data(), text.size());
    buffer->last_buf = 1;
    buffer->last_in_chain = 1;
    ngx_chain_t out{buffer, nullptr};
    return ngx_http_output_filter(r, &out);
}

ngx_int_t PreaccessHandler(ngx_http_request_t* r) {
    // Subrequests and internal redirects belong to a request that was already checked.
    if (r != r->main || r->internal) {
        return NGX_DECLINED;
    }
    Defense* defense = DefenseOf(r);
    if (defense == nullptr || !defense->engine) {
        return NGX_DECLINED;
    }
    ngx_int_t rc = NGX_DECLINED;
    try {
        rc = Check(r, *defense);
    } catch (const std::exception& e) {
        Note(NGX_LOG_ERR, r->connection->log, texts::kRequestFailed, e.what());
        return NGX_DECLINED;
    }
    if (rc == NGX_DECLINED) {
        return NGX_DECLINED;
    }
    // Answered here: the request ends without the later phases.
    ngx_http_finalize_request(r, rc);
    return NGX_DONE;
}

// The bytes of every answer's body, for the figures.
ngx_int_t LogHandler(ngx_http_request_t* r) {
    Defense* defense = DefenseOf(r);
    if (defense != nullptr && r == r->main) {
        const off_t body = r->connection->sent - static_cast<off_t>(r->header_size);
        if (body > 0) {
            defense->unaddedBytes += static_cast<std::uint64_t>(body);
        }
    }
    return NGX_DECLINED;
}

// ---- configuration's end

// Every server block's names, into the module's own configuration of that block, which lives as
// long as the configuration.
ngx_int_t CopySiteNames(ngx_conf_t* cf, ngx_http_core_main_conf_t& core) {
    auto** servers = static_cast<ngx_http_core_srv_conf_t**>(core.servers.elts);
    for (ngx_uint_t s = 0; s < core.servers.nelts; ++s) {
        auto* own = static_cast<ServerConfig*>(servers[s]->ctx->srv_conf[ngx_http_tesvo_cc_module.ctx_index]);
        const auto* names = static_cast<const ngx_http_server_name_t*>(servers[s]->server_names.elts);
        own->names =
            static_cast<std::string_view*>(ngx_pcalloc(cf->pool, kMaxSiteNames * sizeof(std::string_view)));
        if (own->names == nullptr) {
            return NGX_ERROR;
        }
        for (ngx_uint_t i = 0; i < servers[s]->server_names.nelts && own->count < kMaxSiteNames; ++i) {
            const ngx_str_t& name = names[i].name;
            if (name.len == 0 || name.data[0] == '~') {
                continue;
            }
            auto* copy = static_cast<char*>(ngx_pnalloc(cf->pool, name.len));
            if (copy == nullptr) {
                return NGX_ERROR;
            }
            ngx_memcpy(copy, name.data, name.len);
            own->names[own->count++] = std::string_view(copy, name.len);
        }
    }
    return NGX_OK;
}

// The zone's name is fixed, its size follows the table's: a reload that keeps the size keeps the
// zone and so the counts; another size starts a new table.
ngx_int_t PostConfiguration(ngx_conf_t* cf) {
    auto* config = static_cast<MainConfig*>(ngx_http_conf_get_module_main_conf(cf, ngx_http_tesvo_cc_module));
    const std::size_t addresses =
        static_cast<std::size_t>(config->tableSize != NGX_CONF_UNSET ? config->tableSize : kDefaultTableSize);
    const std::size_t parts =
        SharedTable::BytesFor(addresses) + LockBytes() + CrawlerBytes() + sizeof(ZoneLayout);
    // The slab allocator's page descriptors and rounding, generously.
    const std::size_t bytes = parts + parts / 32 + 64 * ngx_pagesize;
    ngx_str_t name = ngx_string("tesvo_cc");
    config->zone = ngx_shared_memory_add(cf, &name, bytes, &ngx_http_tesvo_cc_module);
    if (config->zone == nullptr) {
        return NGX_ERROR;
    }
    config->zone->init = InitZone;
    config->zone->data = config;

    auto* core =
        static_cast<ngx_http_core_main_conf_t*>(ngx_http_conf_get_module_main_conf(cf, ngx_http_core_module));
    if (CopySiteNames(cf, *core) != NGX_OK) {
        return NGX_ERROR;
    }
    // The preaccess phase runs its handlers from the last added to the first: placed first, the
    // check runs after the realip module has named the client for the request's location.
    ngx_array_t& preaccess = core->phases[NGX_HTTP_PREACCESS_PHASE].handlers;
    auto* slot = static_cast<ngx_http_handler_pt*>(ngx_array_push(&preaccess));
    if (slot == nullptr) {
        return NGX_ERROR;
    }
    auto* handlers = static_cast<ngx_http_handler_pt*>(preaccess.elts);
    std::memmove(handlers + 1, handlers, (preaccess.nelts - 1) * sizeof(ngx_http_handler_pt));
    handlers[0] = PreaccessHandler;

    auto* log = static_cast<ngx_http_handler_pt*>(ngx_array_push(&core->phases[NGX_HTTP_LOG_PHASE].handlers));
    if (log == nullptr) {
        return NGX_ERROR;
    }
    *log = LogHandler;
    return NGX_OK;
}

ngx_http_module_t kContext = {
    nullptr,             // preconfiguration
    PostConfiguration,   // postconfiguration
    CreateMainConfig,    // create main configuration
    nullptr,             // init main configuration
    CreateServerConfig,  // create server configuration
    nullptr,             // merge server configuration
    nullptr,             // create location configuration
    nullptr,             // merge location configuration
};

}  // namespace
}  // namespace defense::nginx

extern "C" {

__attribute__((visibility("default"))) ngx_module_t ngx_http_tesvo_cc_module = {
    NGX_MODULE_V1,
    &defense::nginx::kContext,
    defense::nginx::kDirectives,
    NGX_HTTP_MODULE,
    nullptr,                      // init master
    defense::nginx::InitModule,   // init module
    defense::nginx::InitProcess,  // init process
    nullptr,                      // init thread
    nullptr,                      // exit thread
    defense::nginx::ExitProcess,  // exit process
    nullptr,                      // exit master
    NGX_MODULE_V1_PADDING,
};

// What nginx's build writes for a dynamic module: the modules this file holds, in order.
__attribute__((visibility("default"))) ngx_module_t* ngx_modules[] = {&ngx_http_tesvo_cc_module, nullptr};
__attribute__((visibility("default"))) char* ngx_module_names[] = {
    const_cast<char*>("ngx_http_tesvo_cc_module"), nullptr};
__attribute__((visibility("default"))) char* ngx_module_order[] = {nullptr};
}
